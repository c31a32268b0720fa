/*
 * Shows and edits the IP list, the virtual directories and the permanent links from the command
 * line. runListCommand finds the list by its word in kLists and sorts the remaining arguments into
 * texts, --yes and --index. It then prints the rows, or hands the texts to a ListEditor through a
 * CliUi's queued answers and saves the lists. rowsOf gives the listing and the lookups the same
 * rows, so the numbers 'list' prints are the ones remove --index takes. The IP mode skips the
 * lists and writes only the mode into the settings file.
 */
#include "app/list_commands.h"

#include "admin/list_editor.h"
#include "admin/server_lists.h"
#include "app/cli_ui.h"
#include "ftpserver/virtual_tables.h"
#include "settings/log_text.h"
#include "settings/settings.h"
#include "settings/settings_file.h"

#include <algorithm>
#include <optional>

namespace vesk2::app {

namespace {

using admin::ServerListKind;

// Pairs a command-line word with its list kind; the word also names the list in error messages.
struct ListName {
    const char* word;
    ServerListKind kind;
};
// Searched front to back by runListCommand; a word that is not here gets the usage text and exit
// code 2.
constexpr ListName kLists[] = {
    {"ip", ServerListKind::IpList},
    {"vdir", ServerListKind::VirtualDirs},
    {"link", ServerListKind::PermanentLinks},
};

// Every list as lines of text fields, for showing and for finding entries.
std::vector<std::vector<std::string>> rowsOf(admin::ServerLists& lists, ServerListKind kind)
{
    // One row per entry, in the list's own order: IP entries have one field, vdir and link entries
    // two (the directory first, then the name).
    std::vector<std::vector<std::string>> rows;
    // There is no default case, so a kind not handled here yields no rows.
    switch (kind) {
    case ServerListKind::IpList:
        for (const auto& e : lists.ipList().entries())
            rows.push_back({e});
        break;
    case ServerListKind::VirtualDirs:
        for (const auto& e : lists.virtualDirs().entries())
            rows.push_back({e.DirectoryPath, e.VirtualMap});
        break;
    case ServerListKind::PermanentLinks:
        for (const auto& e : lists.permanentLinks().entries())
            rows.push_back({e.DirectoryPath, e.LinkName});
        break;
    }
    return rows;
}

// The position of the one entry that has `text` as its text (or, for pairs,
// as one of its two texts). nullopt with the reason in `error` when no entry
// or more than one has it.
std::optional<std::size_t> findEntry(const std::vector<std::vector<std::string>>& rows, const std::string& text,
                                     std::string& error)
{
    // Every match is collected rather than the first, so a text shared by several entries is
    // refused instead of removing one of them by chance.
    std::vector<std::size_t> found;
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (std::find(rows[i].begin(), rows[i].end(), text) != rows[i].end())
            found.push_back(i);
    // Example: rows {"/a","x"} and {"/b","x"} with text "x" give found = {0,1}, and the error
    // lists entries 1 and 2 with the --index hint.
    if (found.size() == 1)
        return found.front();
    if (found.empty()) {
        error = "no entry '" + settings::makePrintable(text) + "'";
    } else {
        error = "'" + settings::makePrintable(text) + "' is the text of entries";
        for (std::size_t i : found)
            error += " " + std::to_string(i + 1);
        error += "; remove one of them with --index N";
    }
    return std::nullopt;
}

// The position given by --index N (as `list` numbers the entries, from 1).
std::optional<std::size_t> entryAtIndex(std::size_t count, const std::string& index, std::string& error)
{
    // Only plain digits, at most nine of them, reach stoul, so it cannot throw for bad characters
    // or a value too large.
    const bool digits = !index.empty() && index.size() < 10 &&
                        std::all_of(index.begin(), index.end(), [](char c) { return c >= '0' && c <= '9'; });
    // Text that is not digits becomes 0, which the range check below refuses just like "0".
    const std::size_t n = digits ? std::stoul(index) : 0;
    // Example: with count 3, "2" gives position 1; "0", "4" or "x1" give the error naming the
    // range 1 to 3.
    if (n >= 1 && n <= count)
        return n - 1;
    error = "--index takes the number of an entry as 'list' shows it (1 to " + std::to_string(count) + "), not '" +
            settings::makePrintable(index) + "'";
    return std::nullopt;
}

// Writes only the IP list's mode to the settings file; exit code 2 for a mode other than allow or
// deny, 1 when saving fails.
int setIpMode(const std::string& programDir, const std::string& mode, std::ostream& out, std::ostream& err)
{
    if (mode != "allow" && mode != "deny") {
        err << "vesk2: list ip mode takes allow or deny\n";
        return 2;
    }
    settings::Settings options;
    settings::SettingsFile file(settings::settingsFilePath(programDir, std::nullopt));
    file.load(options);
    // The copy holds the values as read, so saveChanges can tell which options the setters below
    // changed.
    const settings::Settings loaded = options;
    // The same Allow and Deny setters that the settings page uses for these two flags.
    if (mode == "allow")
        options.setAllow(true);
    else
        options.setDeny(true);
    // Only the mode is written: every other line of the file stays as it is.
    const auto saved = file.saveChanges(loaded, options);
    if (!saved.ok) {
        err << "vesk2: " << saved.error << "\n";
        return 1;
    }
    out << "IP list mode: " << mode << " (" << (mode == "allow" ? "only listed addresses may connect"
                                                                  : "listed addresses are refused")
        << "); a running server applies it after a restart\n";
    return 0;
}

} // namespace

// Printed to the error stream on misuse and to the output on --help.
std::string listUsageText()
{
    return "Usage: vesk2 list ip|vdir|link COMMAND ...\n"
           "  ip   list | add ADDRESS | remove ADDRESS | remove --index N | clear --yes | mode allow|deny\n"
           "       ADDRESS is a dotted address or the start of one (\"192.0.2.\"), \"*\" is every address;\n"
           "       an IPv6 address (\"2001:db8::7\") matches that one address exactly\n"
           "  vdir list | add DIR VIRTUALNAME | remove DIR|VIRTUALNAME | remove --index N | clear --yes\n"
           "  link list | add DIR LINKNAME | remove DIR|LINKNAME | remove --index N | clear --yes\n"
           "remove TEXT removes the entry whose text (for vdir and link: its directory or its name)\n"
           "is exactly TEXT, as 'list' shows it; a number is taken as text too (\"10\" is the entry\n"
           "10, not the tenth). remove --index N removes the N-th entry that 'list' numbers. A TEXT\n"
           "that more than one entry has is refused: remove those by --index.\n"
           "A running server picks changed lists up within five seconds.\n";
}

// `args` still holds "list" at [0]; [1] is the list word and [2] the verb. Exit codes: 0 done, 1
// the change failed or was refused, 2 the command was misused.
int runListCommand(const std::vector<std::string>& args, const std::string& programDir, std::ostream& out,
                   std::ostream& err)
{
    // No list word is misuse (usage on err, code 2); --help or -h asks for the usage (on out, code
    // 0).
    if (args.size() < 2 || args[1] == "--help" || args[1] == "-h") {
        (args.size() < 2 ? err : out) << listUsageText();
        return args.size() < 2 ? 2 : 0;
    }
    const ListName* list = nullptr;
    for (const auto& l : kLists)
        if (args[1] == l.word)
            list = &l;
    if (!list || args.size() < 3) {
        err << listUsageText();
        return 2;
    }
    const std::string& verb = args[2];
    std::vector<std::string> pos;
    bool yes = false;
    std::optional<std::string> index;
    // --index is taken once only: a second --index, or one with no value after it, falls to the
    // unknown-option branch and is refused.
    for (std::size_t i = 3; i < args.size(); ++i) {
        if (args[i] == "--yes") {
            yes = true;
        } else if (args[i] == "--index" && i + 1 < args.size() && !index) {
            index = args[++i];
        } else if (args[i].rfind("--", 0) == 0) {
            err << "vesk2: unknown option or missing value: '" << settings::makePrintable(args[i]) << "'\n"
                << listUsageText();
            return 2;
        } else {
            pos.push_back(args[i]);
        }
    }
    if (index && verb != "remove") {
        err << "vesk2: --index applies to remove only\n";
        return 2;
    }
    // The mode is handled before the lists are read; "mode" with no value or more than one falls
    // through to the usage text.
    if (list->kind == ServerListKind::IpList && verb == "mode" && pos.size() == 1)
        return setIpMode(programDir, pos[0], out, err);

    // Problems while reading are reported but do not stop the command.
    admin::ServerLists lists(programDir);
    for (const auto& problem : lists.load())
        err << "vesk2: " << problem << "\n";
    // Empty tables and default settings only serve the editor; at the end only the lists are
    // saved.
    ftpserver::VirtualDirTable virtualDirs;
    ftpserver::PermanentLinkTable links;
    settings::Settings options;
    CliUi ui(err, yes);
    // Whatever the editor reports through this callback is dropped.
    admin::ListEditor editor(lists, virtualDirs, links, options, ui, [](const std::string&) {}, programDir);
    // Taken before any change: remove looks entries up in it and add compares its size with the
    // size after.
    const auto rows = rowsOf(lists, list->kind);

    // "list" with extra texts is misuse and ends in the usage text.
    if (verb == "list" && pos.empty()) {
        std::size_t n = 0;
        for (const auto& row : rows) {
            // Numbers start at 1, the numbering entryAtIndex expects.
            out << ++n;
            for (const auto& field : row)
                out << "\t" << settings::makePrintable(field);
            out << "\n";
        }
        return 0;
    }
    const std::size_t before = rows.size();
    if (verb == "add") {
        const std::size_t want = list->kind == ServerListKind::IpList ? 1 : 2;
        if (pos.size() != want) {
            err << listUsageText();
            return 2;
        }
        if (list->kind == ServerListKind::IpList) {
            // The address is queued on the CliUi, which the editor's add step goes through for its
            // input.
            ui.prompts.push_back(pos[0]);
            editor.addIpEntry();
        } else {
            // The directory must start with "/"; it is checked here, before the editor sees it.
            if (pos[0].empty() || pos[0][0] != '/') {
                err << "vesk2: '" << pos[0] << "' is not an absolute directory\n";
                return 2;
            }
            ui.folders.push_back(pos[0]);
            ui.prompts.push_back(pos[1]);
            if (list->kind == ServerListKind::VirtualDirs)
                editor.addVirtualDirectory();
            else
                editor.addPermanentLink();
        }
        // An add that left the row count unchanged, or a refused question, returns 1 before the
        // save, so nothing is written.
        if (rowsOf(lists, list->kind).size() == before || ui.refused())
            return 1;
    } else if (verb == "remove" && pos.size() + (index ? 1 : 0) == 1) {
        std::string error;
        const auto at = index ? entryAtIndex(rows.size(), *index, error) : findEntry(rows, pos[0], error);
        if (!at) {
            err << "vesk2: " << error << " in the " << list->word << " list\n";
            // A bad --index is misuse (2); a text that no entry or several have is a failed
            // removal (1).
            return index ? 2 : 1;
        }
        // The position indexes the snapshot rows, which follow the list's order.
        editor.deleteSelected(list->kind, {*at});
    } else if (verb == "clear" && pos.empty()) {
        editor.clearList(list->kind);
        // refused() reports that the clearing was declined, and then nothing is saved.
        if (ui.refused())
            return 1;
    } else {
        err << listUsageText();
        return 2;
    }
    // The loop returns on the first failure, so only that one is printed.
    for (const auto& failure : lists.save()) {
        err << "vesk2: " << failure << "\n";
        return 1;
    }
    return 0;
}

} // namespace vesk2::app
