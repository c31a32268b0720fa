// The remote pane: listing, order, path box and the remote browsing commands.

#include "client/remote_pane.h"

#include "client/session_controller.h"
#include "ftpclient/ftp_client.h"
#include "platform/file_system.h"
#include "platform/ui.h"
#include "settings/log_writer.h"

#include <set>
#include <stdexcept>

namespace vesk2::client {

namespace {

constexpr char kLogError[] = "ERROR ";
constexpr std::string_view kLinkArrow = " -> ";

bool endsWithSeparator(const std::string& text)
{
    return !text.empty() && (text.back() == '/' || text.back() == '\\');
}

std::string upper(std::string text)
{
    // Only ASCII letters change case. SynchDirectories therefore ignores case for those letters
    // only.
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// The whole listing file; an error text when it cannot be read.
platform::ReadResult readListing(const std::string& path)
{
    // A missing path or a directory gives the error text. Otherwise the file is read up to the
    // size that statEntry reported.
    const std::optional<platform::DirEntry> entry = platform::statEntry(path);
    if (!entry || entry->isDirectory)
        return {{}, "Cannot open file \"" + path + "\"."};
    return platform::readFileHead(path, static_cast<std::size_t>(entry->size));
}

} // namespace

std::string enteredDirectory(const std::string& boxText, const RemoteRow& row)
{
    if (row.icon == riDirectory)
        return endsWithSeparator(boxText) ? boxText + row.name : boxText + "/" + row.name;
    if (row.icon == riLink && !row.name.empty() && row.name.front() != '.') {
        // The link's own name, not its target.
        const std::size_t arrow = row.name.find(kLinkArrow);
        // Unlike a directory row, a link row returns its name without the box text in front.
        return arrow == std::string::npos ? row.name : row.name.substr(0, arrow);
    }
    return {};
}

RemotePane::RemotePane(SessionController& controller, settings::LogWriter& log, platform::Ui& ui)
    : m_controller(controller), m_client(controller.client()), m_log(log), m_ui(ui)
{
}

std::vector<std::size_t> RemotePane::selectedIndexes() const
{
    std::vector<std::size_t> found;
    for (std::size_t i = 0; i < m_selected.size(); ++i)
        if (m_selected[i])
            found.push_back(i);
    return found;
}

void RemotePane::LoadListing(const std::string& listingFile)
{
    // Rows and selection are cleared before the read. A failed read therefore leaves an empty
    // pane, and changed() lets the window show that before the exception leaves.
    m_rows.clear();
    m_selected.clear();
    const platform::ReadResult read = readListing(listingFile);
    if (!read.ok()) {
        changed();
        throw std::runtime_error(read.error);
    }
    for (std::string_view line : listingLines(read.bytes)) {
        // A line whose parse throws out_of_range is reported in a message box and skipped; the
        // remaining lines still load.
        try {
            ParseListingLine(line);
        } catch (const std::out_of_range&) {
            m_ui.message(kMsgListingError, kMsgListingError);
        }
    }
    sortRows();
}

void RemotePane::ParseListingLine(std::string_view line)
{
    if (line.empty())
        return;
    if (DirectoryLists)
        logLine(std::string(line), settings::clRed);
    RemoteRow row;
    // m_rows and m_selected are appended together, so index i of one belongs to index i of the
    // other.
    if (client::ParseListingLine(line, m_controller.ListingStyle, row)) {
        m_rows.push_back(std::move(row));
        m_selected.push_back(false);
    }
}

void RemotePane::sortRows()
{
    std::vector<std::size_t> order;
    // order[i] is the old index of the row now at position i. The selection flags are permuted the
    // same way so each flag follows its row.
    sortRemoteRows(m_rows, SortColumn, m_ascending, &order);
    std::vector<bool> selected(m_selected.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        selected[i] = m_selected[order[i]];
    m_selected = std::move(selected);
    changed();
}

void RemotePane::HeaderClick(int column)
{
    // m_lastHeader starts at -1, so the first click on any header keeps the current direction.
    if (column == m_lastHeader)
        m_ascending = !m_ascending;
    m_lastHeader = column;
    SortColumn = column;
    sortRows();
}

void RemotePane::EnterSelected()
{
    const std::vector<std::size_t> selected = selectedIndexes();
    // Nothing happens with no row selected or with several.
    if (selected.size() != 1)
        return;
    const RemoteRow& row = m_rows[selected.front()];
    if (row.icon == riFile) {
        if (OnQueueSelection)
            OnQueueSelection();
        return;
    }
    const std::string directory = enteredDirectory(m_history.text(), row);
    if (!directory.empty())
        changeDirectory(directory);
}

void RemotePane::changeDirectory(const std::string& directory)
{
    guarded([&] {
        m_client.HostDirName = directory;
        // The browse controls are turned off while the change runs. The CWD completion reaches the
        // controller, which requests PWD next.
        m_controller.SetControlGroup(cgBrowse, false);
        m_client.Cwd();
    });
}

void RemotePane::UpOneLevel()
{
    guarded([&] {
        m_controller.SetControlGroup(cgBrowse, false);
        m_client.CDup();
    });
}

void RemotePane::ChoosePathItem(const std::string& directory)
{
    // With at most one item there is nothing else to choose. The directory the client already
    // reports needs no CWD.
    if (m_history.items().size() <= 1 || directory == m_client.DirResult())
        return;
    guarded([&] {
        m_client.HostDirName = directory;
        m_client.CwdSync();
    });
}

void RemotePane::ChangeDirectory()
{
    // The prompt appears only while scUpOneLevel is enabled. A cancelled or empty answer sends
    // nothing.
    if (!m_controller.commands().enabled(scUpOneLevel))
        return;
    const std::optional<std::string> answer = m_ui.prompt(kChangeDirectoryCaption, kChangeDirectoryLabel, "");
    if (!answer || answer->empty())
        return;
    guarded([&] {
        m_client.HostDirName = *answer;
        m_client.Cwd();
    });
}

void RemotePane::MakeNewDirectory()
{
    if (!m_client.Connected())
        return;
    const std::optional<std::string> answer = m_ui.prompt(kCreateDirectoryCaption, kCreateDirectoryLabel, "");
    if (!answer || answer->empty())
        return;
    guarded([&] {
        // The new directory is made inside the box's current directory. directoryMade later logs
        // HostDirName followed by HostFileName as its name.
        m_client.HostDirName = m_history.text();
        m_client.HostFileName = *answer;
        m_client.Mkd();
    });
}

// The listing file goes into the program directory, like the PWD step's.
void RemotePane::Refresh()
{
    guarded([&] {
        // Clearing HostFileName makes the request list the whole directory. The listing is written
        // to listingFilePath.
        m_client.HostFileName.clear();
        m_client.HostDirName = m_history.text();
        m_client.LocalFileName = m_controller.listingFilePath();
        m_client.Binary = false;
        m_client.Dir();
    });
}

void RemotePane::SynchDirectories(const LocalFilePane& local)
{
    std::set<std::string> localNames;
    for (std::size_t i = 0; i < local.itemCount(); ++i)
        localNames.insert(upper(local.itemName(i)));
    for (std::size_t i = 0; i < m_rows.size(); ++i)
        if (localNames.count(upper(m_rows[i].name)) == 0)
            m_selected[i] = true;
    changed();
}

void RemotePane::SelectAll()
{
    m_selected.assign(m_rows.size(), true);
    changed();
}

void RemotePane::remoteDirectoryShown(const std::string& directory)
{
    // Every directory the server reports joins the box's items and becomes the box text.
    m_history.add(directory);
    m_history.setText(directory);
    changed();
}

void RemotePane::listingArrived(const std::string& listingFile, int)
{
    LoadListing(listingFile);
}

void RemotePane::directoryMade(int status)
{
    // Read before HostFileName is cleared below; these are the fields MakeNewDirectory set.
    const std::string made = m_client.HostDirName + m_client.HostFileName;
    if (status != 0) {
        logLine(kLogCreateFailed + made, settings::clRed);
        return;
    }
    logLine(kLogCreated + made, settings::clBlue);
    // On success the file name is cleared and PWD is requested, so the current directory is
    // reported again.
    m_client.HostFileName.clear();
    m_client.Pwd();
}

void RemotePane::sessionClosed()
{
    m_rows.clear();
    m_selected.clear();
    m_history.clear();
    changed();
}

void RemotePane::logLine(const std::string& text, settings::Colour colour)
{
    m_log.Log(settings::LogTarget::Client, text, colour);
}

void RemotePane::guarded(const std::function<void()>& body)
{
    try {
        // Only std::exception is caught; after logging, the command returns normally.
        body();
    } catch (const std::exception& e) {
        logLine(kLogError + std::string(e.what()), settings::clRed);
    }
}

void RemotePane::changed()
{
    if (OnChange)
        OnChange();
}

} // namespace vesk2::client
