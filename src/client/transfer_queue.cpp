/*
 * Keeps the client window's transfer queue of downloads, uploads and remote deletions of files and
 * directories, held in m_entries with a parallel list of unique ids in m_ids that every insert,
 * erase and move changes in step. RunQueue starts the first entry whose status is queued: it sets
 * the controller's TFtpClient properties and starts one request. The controller's
 * request-completion driver then calls downloadFinished, uploadFinished, deletionFinished,
 * directoryCreated, directoryUploadPwd or directoryListed; each erases the finished entry and goes
 * on through continueQueue, which honours the controller's StopRequested. A directory upload runs
 * as MKD, CWD, PWD and LIST, a directory download as a CWD whose listing comes back through
 * directoryListed, and either queues the directory's items at the top so they run next. m_running
 * records which step is under way, and m_runningId which entry it belongs to.
 */
#include "client/transfer_queue.h"

#include "client/queue_file.h"
#include "client/queue_listing.h"
#include "client/session_controller.h"
#include "dialogs/confirmation_box.h"
#include "dialogs/viewer.h"
#include "ftpclient/local_file.h"
#include "platform/desktop_actions.h"
#include "platform/file_system.h"
#include "platform/ui.h"
#include "settings/log_writer.h"
#include "settings/settings.h"
#include "sites/site_record.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>

namespace vesk2::client {

namespace {

// Pictures the internal viewer shows after a download.
constexpr std::array<const char*, 7> kViewerExtensions = {".GIF", ".JPG", ".BMP", ".PNG", ".ICO", ".EMF", ".WMF"};

// Joins with one separator: "/pub" and "a.txt" give "/pub/a.txt", "/pub/" gives the same, and an
// empty directory gives "/a.txt". A trailing backslash also counts as a separator here, unlike in
// joinLocal.
std::string joinRemote(const std::string& directory, const std::string& name)
{
    if (!directory.empty() && (directory.back() == '/' || directory.back() == '\\'))
        return directory + name;
    return directory + "/" + name;
}

// Only '/' counts as a trailing separator: "/home/me" and "x" give "/home/me/x", and an empty
// folder gives "/x".
std::string joinLocal(const std::string& folder, const std::string& name)
{
    if (!folder.empty() && folder.back() == '/')
        return folder + name;
    return folder + "/" + name;
}

// The size column of a local path: a file's size, "0" for a directory or nothing.
std::string localSizeText(const std::string& path)
{
    // An empty statEntry result, for a path that cannot be read, also gives "0". A target that
    // does not exist yet therefore shows "0", which runOne takes as nothing to resume or
    // overwrite.
    const auto entry = platform::statEntry(path);
    return std::to_string(entry && !entry->isDirectory ? entry->size : 0);
}

std::string withoutTrailingSlash(std::string path)
{
    // Keeps a lone "/": "/pub//" becomes "/pub" and "/" stays "/", so finishDirectory can compare
    // paths that differ only in trailing slashes.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

std::string upperExtension(const std::string& path)
{
    // The extension keeps its dot and is upper-cased for the comparison with kViewerExtensions:
    // "photo.jpg" gives ".JPG", and a name without a dot gives "".
    std::string ext = std::filesystem::path(path).extension().string();
    // toupper gets the byte as unsigned char, because a negative char value is undefined for it.
    for (char& c : ext)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return ext;
}

// The items of a local folder (what the local pane shows of it).
std::vector<std::string> folderItems(const std::string& folder)
{
    std::vector<std::string> names;
    platform::DirectorySearch search(joinLocal(folder, "*"));
    while (auto entry = search.next())
        if (entry->name != "." && entry->name != "..")
            names.push_back(entry->name);
    return names;
}

} // namespace

// Holds references only, so the controller, site manager, settings, log, Ui, confirmation box and
// desktop actions must outlive the queue.
TTransferQueue::TTransferQueue(SessionController& controller, SiteManagerLink& siteManager,
                               const settings::Settings& settings, settings::LogWriter& log, platform::Ui& ui,
                               dialogs::TConfirmationBox& box, platform::DesktopActions& desktop)
    : m_controller(controller),
      m_siteManager(siteManager),
      m_settings(settings),
      m_log(log),
      m_ui(ui),
      m_box(box),
      m_desktop(desktop)
{
}

TTransferQueue::~TTransferQueue() = default;

void TTransferQueue::log(const std::string& text, const settings::Colour& colour)
{
    m_log.Log(settings::LogTarget::Client, text, colour);
}

void TTransferQueue::changed()
{
    // m_revision counts changes to the entries and status lines; progress() raises OnChanged
    // without counting one.
    ++m_revision;
    if (OnChanged)
        OnChanged();
}

void TTransferQueue::idle()
{
    if (OnIdle)
        OnIdle();
}

// The host column of new entries: the name of the site in the site manager's editor when the entry
// is queued.
std::string TTransferQueue::siteName() const { return m_siteManager.CurrentSite().Name; }

void TTransferQueue::guarded(const std::function<void()>& body)
{
    // An exception from the body ends the current run: it is logged, the failure is counted and
    // the queue goes idle. The entry keeps the status it had, and RunQueue only picks queued
    // entries.
    try {
        body();
    } catch (const std::exception& e) {
        log("ERROR " + std::string(e.what()), settings::clRed);
        m_running = Running::none;
        ++m_failures;
        idle();
    }
}

std::optional<std::size_t> TTransferQueue::runningIndex() const
{
    // Id 0 means no entry is running. An id no longer in m_ids, because the entry was removed
    // meanwhile, also gives no index.
    const auto it = std::find(m_ids.begin(), m_ids.end(), m_runningId);
    if (m_runningId == 0 || it == m_ids.end())
        return std::nullopt;
    return static_cast<std::size_t>(it - m_ids.begin());
}

void TTransferQueue::eraseAt(std::size_t index)
{
    // Both vectors lose the same position, so m_ids[i] stays the id of m_entries[i].
    m_entries.erase(m_entries.begin() + static_cast<std::ptrdiff_t>(index));
    m_ids.erase(m_ids.begin() + static_cast<std::ptrdiff_t>(index));
}

// ---- the entries -----------------------------------------------------------

void TTransferQueue::AddQueueEntry(const std::string& local, const std::string& localSize,
                                   const std::string& direction, bool atTop, int kind, const std::string& status,
                                   const std::string& host, const std::string& remoteSize, const std::string& remote)
{
    // The arguments are rearranged into QueueEntry's field order (local, local size, direction,
    // remote, remote size, host, status, kind). Each entry gets a fresh id from m_nextId wherever
    // it is inserted.
    QueueEntry entry{local, localSize, direction, remote, remoteSize, host, status, kind};
    // With atTop each entry goes before all others, so a, b, c queued at the top run as c, b, a.
    // Callers run UpdateQueueTotals themselves.
    if (atTop) {
        m_entries.insert(m_entries.begin(), std::move(entry));
        m_ids.insert(m_ids.begin(), m_nextId++);
    } else {
        m_entries.push_back(std::move(entry));
        m_ids.push_back(m_nextId++);
    }
    changed();
}

void TTransferQueue::QueueRemoteSelection(const std::string& remoteDirectory,
                                          const std::vector<RemoteRow>& selectedRows, const std::string& localFolder,
                                          bool atTop)
{
    for (const RemoteRow& row : selectedRows) {
        // Rows with the link icon are not queued.
        if (row.icon == riLink)
            continue;
        const std::string remote = joinRemote(remoteDirectory, row.name);
        // A name for which localPathFor gives no path is logged in red with its remote path and
        // left out.
        if (!ftpclient::localPathFor(localFolder, row.name)) {
            log(kLogUnsafeName + remote, settings::clRed);
            continue;
        }
        const std::string local = joinLocal(localFolder, row.name);
        // The remote size is the row's first detail column, or "0" when it has none. A row with
        // the directory icon becomes a directory entry.
        AddQueueEntry(local, localSizeText(local), kDirectionDownload, atTop,
                      row.icon == riDirectory ? qkDirectory : qkFile, kStatusQueued, siteName(),
                      row.details.empty() ? "0" : row.details[0], remote);
    }
    UpdateQueueTotals();
}

void TTransferQueue::QueueLocalSelection(const std::string& localFolder, const std::vector<std::string>& selectedNames,
                                         const std::string& remoteDirectory, const std::vector<RemoteRow>& remoteRows,
                                         bool atTop)
{
    for (const std::string& name : selectedNames) {
        const std::string local = joinLocal(localFolder, name);
        if (!ftpclient::localPathFor(localFolder, name)) {
            log(kLogUnsafeName + local, settings::clRed);
            continue;
        }
        // The size of the remote file of the same name, or "0" when there is none; with several
        // rows of that name the last one counts. runOne compares it with "0" to decide whether to
        // ask about resuming.
        std::string remoteSize = "0";
        for (const RemoteRow& row : remoteRows)
            if (row.name == name)
                remoteSize = row.details.empty() ? "0" : row.details[0];
        // A local directory is detected now and becomes a directory upload.
        const bool directory = platform::directoryExists(local);
        AddQueueEntry(local, localSizeText(local), kDirectionUpload, atTop, directory ? qkDirectory : qkFile,
                      kStatusQueued, siteName(), remoteSize, joinRemote(remoteDirectory, name));
    }
    UpdateQueueTotals();
}

void TTransferQueue::UpdateQueueTotals()
{
    // cgQueue is switched off first and on again only for a non-empty queue.
    m_controller.SetControlGroup(cgQueue, false);
    std::int64_t total = 0;
    // Downloads count their remote size and all others their local size: a download of "100", an
    // upload of "50" and a deletion (local size "0") total 150.
    for (const QueueEntry& e : m_entries)
        total += e.Direction == kDirectionDownload ? sizeValue(e.RemoteSize) : sizeValue(e.LocalSize);
    if (!m_entries.empty())
        m_controller.SetControlGroup(cgQueue, true);
    m_queueStatus.QueueSize = std::to_string(m_entries.size());
    m_queueStatus.TotalBytes = std::to_string(total);
    m_queueStatus.FileCaption = kCaptionFile;
    // cgStop is enabled on every update, even for an empty queue.
    m_controller.SetControlGroup(cgStop, true);
    changed();
}

// ---- commands --------------------------------------------------------------

void TTransferQueue::Download(const std::string& remoteDirectory, const std::vector<RemoteRow>& selectedRows,
                              const std::string& localFolder)
{
    QueueRemoteSelection(remoteDirectory, selectedRows, localFolder, false);
    RunQueue();
}

void TTransferQueue::Upload(const std::string& localFolder, const std::vector<std::string>& selectedNames,
                            const std::string& remoteDirectory, const std::vector<RemoteRow>& remoteRows)
{
    QueueLocalSelection(localFolder, selectedNames, remoteDirectory, remoteRows, false);
    RunQueue();
}

void TTransferQueue::DeleteRemote(const std::string& remoteDirectory, const std::vector<RemoteRow>& selectedRows)
{
    for (const RemoteRow& row : selectedRows) {
        const std::string remote = joinRemote(remoteDirectory, row.name);
        // "/" serves only as a base for localPathFor's name check; a deletion's local column is
        // kNotApplicable.
        if (!ftpclient::localPathFor("/", row.name)) {
            log(kLogUnsafeName + remote, settings::clRed);
            continue;
        }
        AddQueueEntry(kNotApplicable, "0", kDirectionDelete, false, row.icon == riDirectory ? qkDirectory : qkFile,
                      kStatusQueued, siteName(), row.details.empty() ? "0" : row.details[0], remote);
    }
    UpdateQueueTotals();
    // The queue starts here only when it now holds exactly one entry; with more, the deletions
    // wait for the next RunQueue or continueQueue.
    if (m_entries.size() == 1)
        RunQueue();
}

void TTransferQueue::Remove(std::vector<std::size_t> selected)
{
    // Sorting and dropping duplicates, then erasing from the highest index down, keeps the lower
    // indices valid. For example, {3, 1, 3} becomes {1, 3}, and position 3 is erased before
    // position 1. Indices past the end are ignored.
    std::sort(selected.begin(), selected.end());
    selected.erase(std::unique(selected.begin(), selected.end()), selected.end());
    for (auto it = selected.rbegin(); it != selected.rend(); ++it)
        if (*it < m_entries.size())
            eraseAt(*it);
    UpdateQueueTotals();
}

void TTransferQueue::RemoveAll()
{
    // Also drops a running entry. A running file transfer's completion then finds no matching
    // entry and only makes the queue idle.
    m_entries.clear();
    m_ids.clear();
    UpdateQueueTotals();
}

namespace {

template <class T>
void moveItem(std::vector<T>& items, std::size_t from, std::size_t to)
{
    // `to` is a position in the vector after the erase: moving index 1 to 3 in [a, b, c, d] gives
    // [a, c, d, b].
    T item = std::move(items[from]);
    items.erase(items.begin() + static_cast<std::ptrdiff_t>(from));
    items.insert(items.begin() + static_cast<std::ptrdiff_t>(to), std::move(item));
}

} // namespace

std::size_t TTransferQueue::MoveToTop(std::size_t index)
{
    // Each move returns the entry's new index, or the unchanged index when it is out of range.
    if (index >= m_entries.size())
        return index;
    moveItem(m_entries, index, 0);
    moveItem(m_ids, index, 0);
    changed();
    return 0;
}

std::size_t TTransferQueue::MoveToBottom(std::size_t index)
{
    if (index >= m_entries.size())
        return index;
    // After the erase the vector is one shorter, so inserting at size - 1 puts the entry at the
    // end.
    const std::size_t last = m_entries.size() - 1;
    moveItem(m_entries, index, last);
    moveItem(m_ids, index, last);
    changed();
    return last;
}

std::size_t TTransferQueue::MoveUp(std::size_t index)
{
    if (index == 0 || index >= m_entries.size())
        return index;
    std::swap(m_entries[index], m_entries[index - 1]);
    std::swap(m_ids[index], m_ids[index - 1]);
    changed();
    return index - 1;
}

std::size_t TTransferQueue::MoveDown(std::size_t index)
{
    // index + 1 >= size also leaves the last entry where it is.
    if (index + 1 >= m_entries.size())
        return index;
    std::swap(m_entries[index], m_entries[index + 1]);
    std::swap(m_ids[index], m_ids[index + 1]);
    changed();
    return index + 1;
}

bool TTransferQueue::SaveQueue()
{
    // The dialog starts in the program directory; a cancelled dialog returns false.
    const auto chosen = m_ui.saveFile(kSaveQueueCaption, kQueueFileFilter, m_controller.programDir());
    return chosen && SaveQueueAs(*chosen);
}

bool TTransferQueue::LoadQueue()
{
    const auto chosen = m_ui.openFile(kLoadQueueCaption, kQueueFileFilter);
    return chosen && LoadQueueFrom(*chosen);
}

bool TTransferQueue::SaveQueueAs(const std::string& path)
{
    // Reuses the delimiter of the last loaded queue file, or kDefaultQueueDelimiter before any
    // load.
    const std::string error =
        saveQueueFile(queueFileName(path), m_entries, m_delimiter.value_or(kDefaultQueueDelimiter));
    if (!error.empty())
        log("ERROR " + error, settings::clRed);
    return error.empty();
}

bool TTransferQueue::LoadQueueFrom(const std::string& path)
{
    // The previous delimiter goes to the loader. Loaded entries are appended behind the existing
    // ones with fresh ids, and nothing is added when the load fails.
    QueueFileLoad loaded = loadQueueFile(path, m_delimiter);
    if (!loaded.error.empty()) {
        log("ERROR " + loaded.error, settings::clRed);
        return false;
    }
    m_delimiter = loaded.delimiter;
    for (QueueEntry& e : loaded.entries) {
        m_entries.push_back(std::move(e));
        m_ids.push_back(m_nextId++);
    }
    UpdateQueueTotals();
    return true;
}

// ---- the runner --------------------------------------------------------------

void TTransferQueue::RunQueue()
{
    // Loops so that an entry runOne leaves without starting a request, such as a skipped file or a
    // directory deletion, is followed at once by the next queued one.
    guarded([&] {
        for (;;) {
            if (m_entries.empty()) {
                m_controller.SetControlGroup(cgQueue, false);
                return idle();
            }
            // Entries that are running, or whose directory creation failed, have another status
            // and are passed over. When none is queued the queue goes idle and keeps them.
            const auto waiting = std::find_if(m_entries.begin(), m_entries.end(),
                                              [](const QueueEntry& e) { return e.Status == kStatusQueued; });
            if (waiting == m_entries.end())
                return idle();
            // true means a request is under way, or the entry vanished, and its completion handler
            // continues the queue.
            if (runOne(static_cast<std::size_t>(waiting - m_entries.begin())))
                return;
            // The entry was skipped: ContinueQueue, as a loop.
            if (m_controller.StopRequested) {
                m_controller.StopRequested = false;
                return idle();
            }
        }
    });
}

bool TTransferQueue::runOne(std::size_t index)
{
    ftpclient::TFtpClient& client = m_controller.client();
    // Set first, so the completion handlers find this entry through runningIndex even after
    // entries before it are removed or moved.
    m_runningId = m_ids[index];
    QueueEntry& dir = m_entries[index];
    if (dir.kind == qkDirectory) {
        if (dir.Direction == kDirectionDownload) {
            // Directory download: a CWD into the directory. claimsListing then routes the listing
            // that follows to directoryListed.
            client.HostDirName = dir.Remote;
            dir.Status = kStatusDownloading;
            m_queueStatus.FileCaption = kCaptionDirectoryDownload;
            m_queueStatus.File = client.HostDirName;
            // transferLine applies any pending progress before the size is set.
            transferLine().FileSize = "0";
            client.HostFileName.clear();
            m_controller.SetControlGroup(cgStop, true);
            m_running = Running::directoryDownload;
            changed();
            client.Cwd();
            m_controller.TransferStart = platform::now();
            return true;
        }
        if (dir.Direction == kDirectionUpload) {
            // Directory upload: the local pane shows the directory, then MKD of the remote path;
            // directoryCreated continues with CWD.
            if (m_localPane)
                m_localPane->navigate(dir.Local);
            client.HostFileName = dir.Remote;
            dir.Status = kStatusUploading;
            m_running = Running::directoryMake;
            changed();
            client.Mkd();
            // The directory's "Received Directory" line counts from here.
            m_controller.TransferStart = platform::now();
            return true;
        }
        // A directory deletion is not run. It is logged in red, removed, and reported as skipped
        // so the runner moves on.
        log(kLogDirectoryDelete + dir.Remote, settings::clRed);
        eraseAt(index);
        UpdateQueueTotals();
        return false;
    }

    // The id is kept because TypeSetSync may run the event loop, after which the index and any
    // references into m_entries can be stale.
    const std::uint64_t id = m_ids[index];
    client.HostFileName = dir.Remote;
    client.LocalFileName = dir.Local;
    client.Binary = true;
    client.TypeSetSync();
    m_controller.SetControlGroup(cgStop, true);
    // A stop pressed before this file starts is forgotten.
    m_controller.StopRequested = false;
    // The loop ran while TYPE was under way: find the entry again.
    const auto found = std::find(m_ids.begin(), m_ids.end(), id);
    if (found == m_ids.end())
        return true;
    index = static_cast<std::size_t>(found - m_ids.begin());
    // A copy, because the confirmation box below can also run the loop and change m_entries.
    QueueEntry e = m_entries[index];

    if (e.Direction == kDirectionDelete) {
        m_entries[index].Status = kStatusDeleting;
        transferLine().FileSize.clear();
        m_queueStatus.FileCaption = kCaptionDelete;
        m_queueStatus.File = client.HostFileName;
        m_running = Running::deletion;
        changed();
        client.Dele();
        m_controller.TransferStart = platform::now();
        return true;
    }
    const bool upload = e.Direction == kDirectionUpload;
    m_entries[index].Status = upload ? kStatusUploading : kStatusDownloading;
    m_queueStatus.FileCaption = upload ? kCaptionFileUpload : kCaptionFileDownload;
    m_queueStatus.File = upload ? client.HostFileName : client.LocalFileName;
    transferLine() = TransferStatusLine{};
    m_transferStatus.FileSize = upload ? e.LocalSize : e.RemoteSize;
    changed();

    // The size of a target that may already exist: the remote file for an upload, the local file
    // for a download. "0" means there is none, and the file is sent without asking.
    const std::string& known = upload ? e.RemoteSize : e.LocalSize;
    int decision = dialogs::cbOverwrite;
    if (known != "0") {
        decision = resumeDecision(e, upload);
        // The box ran the loop: find the entry again.
        const auto again = std::find(m_ids.begin(), m_ids.end(), id);
        if (again == m_ids.end())
            return true;
        index = static_cast<std::size_t>(again - m_ids.begin());
    }
    if (decision == dialogs::cbSkip) {
        log(kLogSkipped + (upload ? e.Remote : e.Local), settings::clGreen);
        eraseAt(index);
        UpdateQueueTotals();
        m_running = Running::none;
        return false;
    }
    m_running = Running::file;
    // Resuming an upload appends from the remote size, and ProgressBase starts the display there.
    // For example, 400 bytes already on the server start the count at 400.
    if (decision == dialogs::cbResume) {
        if (upload) {
            client.ResumeAt = sizeValue(e.RemoteSize);
            m_controller.ProgressBase = client.ResumeAt;
            client.Append();
        } else {
            // RestGet sends REST with the local file's current length.
            m_controller.ProgressBase = sizeValue(e.LocalSize);
            client.RestGet();
        }
    } else {
        // Overwrite sends the whole file and clears a resume position left by an earlier entry.
        m_controller.ProgressBase = 0;
        client.ResumeAt = 0;
        if (upload)
            client.Put();
        else
            client.Get();
    }
    // Browsing stays off until a completion handler switches cgBrowse on again.
    m_controller.SetControlGroup(cgBrowse, false);
    m_controller.TransferStart = platform::now();
    return true;
}

int TTransferQueue::resumeDecision(const QueueEntry& e, bool upload)
{
    // The sizes are the entry's texts from queue time. Resuming fits when the target is shorter
    // than the source: a download with local 400 and remote 1000 bytes resumes, while an upload
    // with remote 1000 and local 400 does not.
    const std::int64_t l = sizeValue(e.LocalSize);
    const std::int64_t r = sizeValue(e.RemoteSize);
    m_box.fill(e.Direction, e.Local, l, e.Remote, r);
    const bool resumes = upload ? r < l : l < r;
    // AutoResume and AutoSkip choose without showing the box. With AutoResume on, sizes that allow
    // no resume and are unequal still lead to the box.
    if (m_settings.AutoResume && resumes) {
        m_box.setFocusedButton(dialogs::cbResume);
    } else if (m_settings.AutoSkip && l == r) {
        m_box.setFocusedButton(dialogs::cbSkip);
    } else if (ShowConfirmation) {
        // The result is read from the box's focused button after ShowConfirmation returns.
        ShowConfirmation(m_box);
    } else {
        // Nobody to ask: the box's default button, at once.
        m_box.show();
        m_box.press(m_box.focusedButton());
    }
    // In every branch the decision is the box's focused button.
    return m_box.focusedButton();
}

void TTransferQueue::continueQueue()
{
    // Stop ends the run between entries, not inside a transfer. The flag is cleared so that the
    // next start is not stopped.
    if (m_controller.StopRequested) {
        m_controller.StopRequested = false;
        return idle();
    }
    RunQueue();
}

bool TTransferQueue::uploadingDirectory() const
{
    // During the MKD and CWD of a directory upload, the controller hands the MKD and PWD
    // completions to this queue.
    return m_running == Running::directoryMake || m_running == Running::directoryChange;
}

bool TTransferQueue::claimsListing() const
{
    // During a directory download's CWD and a directory upload's LIST, the listing belongs to the
    // queue, not to the remote pane.
    return m_running == Running::directoryDownload || m_running == Running::directoryList;
}

void TTransferQueue::afterDownloadActions(const std::string& localFile)
{
    const std::string& sound = m_settings.ClientDownloadSoundFilename;
    // The sound plays only if its file exists; a failed playSound is logged in red.
    if (m_settings.ClientDownloadPlaySound && platform::fileExists(sound) && !m_desktop.playSound(sound))
        log(kLogUnableToPlay + sound, settings::clRed);
    const std::string ext = upperExtension(localFile);
    // Pictures open in the internal viewer only when one is set and the upper-cased extension
    // matches.
    if (m_settings.ClientDownloadUseInternalViewer && m_viewer && platform::fileExists(localFile) &&
        std::find_if(kViewerExtensions.begin(), kViewerExtensions.end(),
                     [&](const char* e) { return ext == e; }) != kViewerExtensions.end())
        m_viewer->ShowInViewer(localFile);
    if (m_settings.ClientDownloadExecuteFile && platform::fileExists(localFile))
        m_desktop.openWithDefault(localFile);
}

std::vector<QueueEntry>::iterator TTransferQueue::runningFileEntry(const char* direction, const char* status)
{
    const ftpclient::TFtpClient& client = m_controller.client();
    // The running file is found by direction, status and both names as the client holds them, not
    // by id.
    return std::find_if(m_entries.begin(), m_entries.end(), [&](const QueueEntry& e) {
        return e.Direction == direction && e.Status == status && e.Remote == client.HostFileName &&
               e.Local == client.LocalFileName;
    });
}

void TTransferQueue::logTransferred(const char* prefix, const std::string& name)
{
    // The speed uses the client's byte count and the time since runOne set TransferStart.
    const double s = ElapsedSeconds(m_controller.TransferStart, platform::now());
    const std::int64_t bytes = m_controller.client().ByteCount();
    log(prefix + name + " (" + std::to_string(bytes) + " bytes) in " + secondsText(s) + " seconds (" +
            SpeedText(bytes, s) + " Kb/sec).",
        settings::clBlue);
}

void TTransferQueue::downloadFinished(int status)
{
    guarded([&] {
        ftpclient::TFtpClient& client = m_controller.client();
        m_running = Running::none;
        const auto it = runningFileEntry(kDirectionDownload, kStatusDownloading);
        // No matching entry means it was removed while running, and the queue only goes idle.
        if (it == m_entries.end())
            return idle();
        if (status == 0) {
            logTransferred(kLogDownloaded, client.LocalFileName);
            afterDownloadActions(client.LocalFileName);
        } else {
            log(kLogFailedDownload + client.HostFileName, settings::clRed);
            ++m_failures;
        }
        // Finished or failed, the entry leaves the queue; failures are counted in m_failures.
        eraseAt(static_cast<std::size_t>(it - m_entries.begin()));
        UpdateQueueTotals();
        m_controller.SetControlGroup(cgBrowse, true);
        // Unlike after uploads and deletions, a download that empties the queue sends no PWD.
        if (m_entries.empty())
            return idle();
        client.HostFileName.clear();
        continueQueue();
    });
}

void TTransferQueue::uploadFinished(int status)
{
    guarded([&] {
        ftpclient::TFtpClient& client = m_controller.client();
        m_running = Running::none;
        const auto it = runningFileEntry(kDirectionUpload, kStatusUploading);
        if (it == m_entries.end())
            return idle();
        if (status == 0) {
            logTransferred(kLogUploaded, client.HostFileName);
        } else {
            log(kLogFailedUpload + client.HostFileName, settings::clRed);
            ++m_failures;
        }
        eraseAt(static_cast<std::size_t>(it - m_entries.begin()));
        UpdateQueueTotals();
        m_controller.SetControlGroup(cgBrowse, true);
        client.HostFileName.clear();
        if (!m_entries.empty())
            return continueQueue();
        // The remote pane shows the new files.
        client.Pwd();
        idle();
    });
}

void TTransferQueue::deletionFinished(int status)
{
    guarded([&] {
        ftpclient::TFtpClient& client = m_controller.client();
        m_running = Running::none;
        if (status != 0)
            ++m_failures;
        // With no entry in deleting status, the first entry is removed instead. Failed deletions
        // are counted but not logged here.
        const auto it = std::find_if(m_entries.begin(), m_entries.end(), [](const QueueEntry& e) {
            return e.Direction == kDirectionDelete && e.Status == kStatusDeleting;
        });
        if (it != m_entries.end())
            eraseAt(static_cast<std::size_t>(it - m_entries.begin()));
        else if (!m_entries.empty())
            eraseAt(0);
        UpdateQueueTotals();
        client.HostFileName.clear();
        if (!m_entries.empty())
            return continueQueue();
        // Once the queue is empty, the remote pane's listing is fetched again.
        client.Pwd();
        idle();
    });
}

void TTransferQueue::directoryCreated(int status)
{
    guarded([&] {
        ftpclient::TFtpClient& client = m_controller.client();
        // The path as logged: HostDirName followed by the entry's remote path, which runOne put in
        // HostFileName.
        const std::string made = client.HostDirName + client.HostFileName;
        if (status != 0) {
            // The entry stays "uploading": the queue stops here.
            log(kLogFailedCreate + made, settings::clRed);
            m_running = Running::none;
            ++m_failures;
            return idle();
        }
        log(kLogCreated + made, settings::clBlue);
        client.HostFileName.clear();
        const auto index = runningIndex();
        // An MKD whose running entry is gone, or no longer uploading, ends the run and refreshes
        // the remote pane.
        if (!index || m_entries[*index].Status != kStatusUploading) {
            m_running = Running::none;
            client.Pwd();
            return idle();
        }
        const QueueEntry& e = m_entries[*index];
        // The local folder's items are read now and queued once the remote listing has arrived, so
        // items added in between are not included.
        m_uploadNames = folderItems(e.Local);
        client.HostDirName = e.Remote;
        m_running = Running::directoryChange;
        // The CWD's completion leads to PWD, which reaches directoryUploadPwd.
        client.Cwd();
    });
}

void TTransferQueue::directoryUploadPwd()
{
    guarded([&] {
        ftpclient::TFtpClient& client = m_controller.client();
        const auto index = runningIndex();
        // Without a running entry, the PWD is an ordinary one and goes to the controller's
        // PwdStep.
        if (!index) {
            m_running = Running::none;
            return m_controller.PwdStep();
        }
        const QueueEntry e = m_entries[*index];
        const std::size_t dirLength = client.DirResult().size();
        // Only lengths are compared. A remote path of "/pub/new" accepts a DirResult of 8 or 9
        // characters ("/pub/new" or "/pub/new/"), while a refused CWD that leaves the server in
        // "/pub" fails the entry.
        if (e.Remote.size() != dirLength && e.Remote.size() + 1 != dirLength) {
            log(kLogChangeError + e.Remote, settings::clRed);
            eraseAt(*index);
            UpdateQueueTotals();
            m_running = Running::none;
            ++m_failures;
            return idle();
        }
        if (m_localPane)
            m_localPane->navigate(e.Local);
        // The listing goes to the same file the controller's PwdStep lists into.
        client.LocalFileName = m_controller.listingFilePath();
        client.HostFileName.clear();
        client.Binary = false;
        client.TypeSetSync();
        // directoryList marks the coming LIST completion as an upload's.
        m_running = Running::directoryList;
        client.Dir();
    });
}

std::vector<RemoteRow> TTransferQueue::listingRows(const std::string& listingFile)
{
    // LoadListing, when set, replaces the parsing. Otherwise lines are parsed as MLSD while
    // ListingStyle is lsMachine, and as Unix lines in all other cases.
    if (LoadListing)
        return LoadListing(listingFile);
    if (m_controller.ListingStyle == lsMachine)
        return machineListingFileRows(listingFile);
    return unixListingFileRows(listingFile);
}

std::optional<std::vector<RemoteRow>> TTransferQueue::finishDirectory(int status, bool upload)
{
    ftpclient::TFtpClient& client = m_controller.client();
    const auto index = runningIndex();
    if (!index)
        return std::nullopt;
    // A copy, because the entry is erased below.
    const QueueEntry e = m_entries[*index];
    // A refused CWD leaves the server where it was: that listing is not the
    // directory's, and its contents must not be queued again.
    const bool elsewhere = !upload && withoutTrailingSlash(client.DirResult()) != withoutTrailingSlash(e.Remote);
    std::error_code ec;
    // A missing local folder is created with its parents. A failure, reported through ec rather
    // than an exception, fails the entry like a failed LIST.
    if (status != 0 || elsewhere ||
        (!platform::directoryExists(e.Local) && !std::filesystem::create_directories(e.Local, ec))) {
        log((upload ? kLogFailedUpload : kLogFailedDownload) + e.Remote, settings::clRed);
        ++m_failures;
        eraseAt(*index);
        UpdateQueueTotals();
        m_controller.SetControlGroup(cgBrowse, true);
        return std::nullopt;
    }
    const double s = ElapsedSeconds(m_controller.TransferStart, platform::now());
    log(kLogReceivedDirectory + client.HostDirName + " in " + secondsText(s) + " seconds (" +
            SpeedText(client.ByteCount(), s) + " Kb/sec).",
        settings::clBlue);
    if (m_localPane)
        m_localPane->navigate(e.Local);
    eraseAt(*index);
    UpdateQueueTotals();
    // For a download the rows are the items to fetch; for an upload they supply the remote sizes
    // of the local items.
    std::vector<RemoteRow> rows = listingRows(client.LocalFileName);
    m_controller.SetControlGroup(cgBrowse, true);
    return rows;
}

void TTransferQueue::directoryListed(int status)
{
    guarded([&] {
        ftpclient::TFtpClient& client = m_controller.client();
        // Read before m_running is cleared, because only a directory upload sets directoryList.
        const bool upload = m_running == Running::directoryList;
        m_running = Running::none;
        const auto index = runningIndex();
        // A listing with no running entry is an ordinary one for the remote pane.
        if (!index)
            return m_controller.ListStep(status);
        // Copied because finishDirectory erases the entry.
        const QueueEntry e = m_entries[*index];
        const std::optional<std::vector<RemoteRow>> rows = finishDirectory(status, upload);
        if (rows) {
            // The items go to the top, ahead of the waiting entries, and their remote paths are
            // joined with the directory the server reported.
            if (upload)
                QueueLocalSelection(e.Local, m_uploadNames, client.DirResult(), *rows, true);
            else
                QueueRemoteSelection(client.DirResult(), *rows, e.Local, true);
        }
        // Runs after a failure too, so the remaining entries still run.
        continueQueue();
    });
}

void TTransferQueue::progress(std::int64_t count)
{
    // Only the numbers are stored here; transferStatus turns them into the status line when the
    // view reads it.
    m_pendingProgress = PendingProgress{count, m_controller.ProgressBase,
                                        ElapsedSeconds(m_controller.TransferStart, platform::now())};
    // Progress alone leaves the entries and the queue line as they were.
    if (OnChanged)
        OnChanged();
}

const TransferStatusLine& TTransferQueue::transferStatus() const
{
    // transferStatus is const, so the pending progress and the line it updates must be mutable
    // members. A pending value is applied once and then dropped.
    if (m_pendingProgress) {
        updateTransferStatus(m_transferStatus, m_pendingProgress->count, m_pendingProgress->base,
                             m_pendingProgress->seconds);
        m_pendingProgress.reset();
    }
    return m_transferStatus;
}

TransferStatusLine& TTransferQueue::transferLine()
{
    // Applies pending progress first, so a line that is replaced or edited next is not overwritten
    // later by stale progress.
    transferStatus();
    return m_transferStatus;
}

void TTransferQueue::sessionClosed()
{
    // Everything of the session goes, including the running entry. m_failures, m_delimiter and
    // m_uploadNames keep their values.
    m_entries.clear();
    m_ids.clear();
    m_running = Running::none;
    m_runningId = 0;
    m_queueStatus = QueueStatusLine{};
    transferLine() = TransferStatusLine{};
    changed();
}

} // namespace vesk2::client
