/*
 * Carries out the `user` and `group` command-line verbs through the same record editors the
 * administration page uses. A command passes through three stages. parseArgs splits the positional
 * words from the options, and checkArguments tests every value against the verb table and the
 * field limits before any file is opened. runAccountCommand then starts an AccountEditor, makes
 * sure saved files exist, and runOnStore runs the verb through a Job. The editor's questions and
 * its name, folder and selection prompts are answered by a CliUi whose queues runVerb fills just
 * before each editor call. After a failure that may have changed something, the saved file is
 * copied back over the working file.
 */
#include "app/account_commands.h"

#include "admin/account_editor.h"
#include "admin/safe_file.h"
#include "app/cli_ui.h"
#include "settings/log_text.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <map>
#include <optional>
#include <type_traits>

namespace vesk2::app {

namespace {

using admin::Right;

// Exit statuses: 0 when done, 1 when refused or failed after the checks passed, 2 for bad usage.
constexpr int kDone = 0;
constexpr int kRefused = 1;
constexpr int kUsage = 2;

// Rights letters, in stored order: Read, List, Write, reName, Delete, Inheritable, Create.
constexpr const char* kRightLetters = "RLWNDIC";

// Each option name appears at most once in `options`, keyed by its spelling with the leading
// dashes.
struct Parsed {
    std::vector<std::string> positional;
    std::map<std::string, std::string> options;
    bool yes = false;
    bool help = false;
};

const std::vector<std::string> kValueOptions = {"--password", "--key", "--home", "--enabled", "--superuser", "--rights"};
const std::vector<std::string> kFieldOptions = {"--home", "--enabled", "--password", "--key", "--superuser"};
const std::vector<std::string> kUserOnlyOptions = {"--password", "--key", "--superuser"};

// Reads the arguments from `from` on. A value option always takes the next word as its value, even
// one that starts with "--"; for example "--password --key" sets the password to "--key". Any
// other word starting with "--" is unknown, and the remaining words stay positional in their
// order. An error is printed and the result is empty.
std::optional<Parsed> parseArgs(const std::vector<std::string>& args, std::size_t from, std::ostream& err)
{
    Parsed p;
    for (std::size_t i = from; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--yes") {
            p.yes = true;
        } else if (a == "--help" || a == "-h") {
            p.help = true;
        } else if (std::find(kValueOptions.begin(), kValueOptions.end(), a) != kValueOptions.end()) {
            if (i + 1 >= args.size()) {
                err << "vesk2: " << a << " needs a value\n";
                return std::nullopt;
            }
            if (p.options.count(a)) {
                err << "vesk2: " << a << " is given twice\n";
                return std::nullopt;
            }
            p.options[a] = args[++i];
        } else if (a.rfind("--", 0) == 0) {
            err << "vesk2: unknown option '" << settings::makePrintable(a) << "'\n";
            return std::nullopt;
        } else {
            p.positional.push_back(a);
        }
    }
    return p;
}

// Only these exact lowercase spellings count, so "On" or an empty text gives no value.
std::optional<bool> onOff(const std::string& text)
{
    if (text == "on" || text == "yes" || text == "1" || text == "true")
        return true;
    if (text == "off" || text == "no" || text == "0" || text == "false")
        return false;
    return std::nullopt;
}

// "none" or "-" grants nothing and "all" grants every right. Otherwise each letter, in either
// case, sets the right at its position in kRightLetters, so "rw" gives Read and Write, and a
// repeated letter does no harm. A NUL is tested on its own because strchr would match the string's
// terminator and give a position one past the letters.
std::optional<std::array<bool, admin::kRightCount>> parseRights(const std::string& text)
{
    std::array<bool, admin::kRightCount> rights{};
    if (text == "none" || text == "-")
        return rights;
    if (text == "all") {
        rights.fill(true);
        return rights;
    }
    if (text.empty())
        return std::nullopt;
    for (char c : text) {
        const char* at = c == '\0' ? nullptr : std::strchr(kRightLetters, std::toupper(static_cast<unsigned char>(c)));
        if (!at)
            return std::nullopt;
        rights[static_cast<std::size_t>(at - kRightLetters)] = true;
    }
    return rights;
}

// One character per right in stored order: its letter when granted, '-' otherwise. For example
// Read and List alone give "RL" followed by a '-' for each other right.
std::string rightsText(const admin::AccessEntry& e)
{
    std::string text;
    for (std::size_t i = 0; i < admin::kRightCount; ++i)
        text += e.right(static_cast<Right>(i)) ? kRightLetters[i] : '-';
    return text;
}

// Text from the files on the terminal: printable whatever the file holds.
std::string shown(const std::string& text) { return settings::makePrintable(text); }

// ---- checking the command before anything is read or written ---------------

// The verbs, with the positional arguments and options each takes.
struct VerbShape {
    const char* verb;
    // Bounds on the positional words after the verb, the name included.
    std::size_t minArgs;
    std::size_t maxArgs;
    const char* usage;
    bool fields;     // takes the field options
    // A verb for users only; for groups it counts as unknown.
    bool userOnly;
};

// The largest size_t, so a count never exceeds it and the verb takes any number of groups.
constexpr std::size_t kAnyCount = static_cast<std::size_t>(-1);

constexpr VerbShape kVerbs[] = {
    {"list", 0, 0, "", false, false},
    {"show", 1, 1, "NAME", false, false},
    {"add", 1, 1, "NAME [FIELDS]", true, false},
    {"clone", 2, 2, "NAME NEWNAME", false, false},
    {"rename", 2, 2, "NAME NEWNAME", false, false},
    {"delete", 1, 1, "NAME", false, false},
    {"set", 1, 1, "NAME FIELDS", true, false},
    {"access", 3, 3, "NAME add|rights|remove DIR [--rights R]", false, false},
    {"join", 2, kAnyCount, "NAME GROUP...", false, true},
    {"leave", 2, kAnyCount, "NAME GROUP...", false, true},
};

// Exact, case-sensitive lookup; an unknown verb gives null.
const VerbShape* findVerb(const std::string& verb)
{
    for (const VerbShape& v : kVerbs)
        if (verb == v.verb)
            return &v;
    return nullptr;
}

// Every value of the command, checked against what the records can hold.
// Returns kDone, or kUsage with the reason written to `err`.
int checkArguments(bool isUser, const std::string& verb, const Parsed& p, std::ostream& err)
{
    const char* kind = isUser ? "user" : "group";
    const VerbShape* shape = findVerb(verb);
    if (!shape || (shape->userOnly && !isUser)) {
        err << "vesk2: unknown " << kind << " command '" << shown(verb) << "'\n" << accountUsageText();
        return kUsage;
    }
    const std::size_t n = p.positional.size();
    if (n < shape->minArgs || n > shape->maxArgs) {
        err << "vesk2: usage: vesk2 " << kind << " " << verb << " " << shape->usage << "\n";
        return kUsage;
    }
    // Writes the reason and gives kUsage, so each check below can return its result directly.
    auto refuse = [&](const std::string& why) {
        err << "vesk2: " << why << "\n";
        return kUsage;
    };
    const admin::TextField& nameField = isUser ? admin::kUserNameField : admin::kGroupNameField;
    // fieldRefusal gives an empty text when the field accepts the value; otherwise its reason
    // becomes the usage error.
    auto checkText = [&](const admin::TextField& field, const std::string& text) {
        std::string refusal = admin::fieldRefusal(field, text);
        return refusal.empty() ? kDone : refuse(refusal);
    };
    // Absolute means starting with '/'; "home/x" is refused before its length is checked.
    auto checkDirectory = [&](const admin::TextField& field, const std::string& dir) {
        if (dir.empty() || dir[0] != '/')
            return refuse("'" + shown(dir) + "' is not an absolute directory");
        return checkText(field, dir);
    };

    // The new name of add, clone and rename.
    if (verb == "add" || verb == "clone" || verb == "rename") {
        // add takes the new name first; clone and rename take it second, after the existing name.
        const std::string& name = p.positional[verb == "add" ? 0 : 1];
        // A name that is empty or only spaces is refused.
        if (name.find_first_not_of(' ') == std::string::npos)
            return refuse("a name cannot be empty");
        if (int code = checkText(nameField, name))
            return code;
    }

    // Options only where they have an effect: nothing given is silently dropped.
    for (const auto& [option, value] : p.options) {
        const bool isField = std::find(kFieldOptions.begin(), kFieldOptions.end(), option) != kFieldOptions.end();
        const bool userOnly =
            std::find(kUserOnlyOptions.begin(), kUserOnlyOptions.end(), option) != kUserOnlyOptions.end();
        if (userOnly && !isUser)
            return refuse(option + " applies to users only");
        // For example, "group set staff --password x" is refused as users only, "user show bob
        // --home /x" because show takes no fields, and "--rights" on access remove because removal
        // ignores it.
        const bool accessRights = option == "--rights" && verb == "access" && p.positional[1] != "remove";
        if ((isField && !shape->fields) || (option == "--rights" && !accessRights))
            return refuse(option + " does not apply to '" + kind + " " + verb +
                          (verb == "access" ? " ... " + shown(p.positional[1]) : std::string()) + "'");
    }
    auto option = [&](const char* name) -> const std::string* {
        auto it = p.options.find(name);
        return it == p.options.end() ? nullptr : &it->second;
    };
    for (const char* flag : {"--enabled", "--superuser"})
        if (const std::string* v = option(flag); v && !onOff(*v))
            return refuse(std::string(flag) + " takes on or off, not '" + shown(*v) + "'");
    // An empty --home skips the directory checks and goes to the editor as it is.
    if (const std::string* home = option("--home"); home && !home->empty())
        if (int code = checkDirectory(admin::kHomeDirectoryField, *home))
            return code;
    if (const std::string* password = option("--password"))
        if (int code = checkText(admin::kPasswordField, *password))
            return code;
    if (const std::string* key = option("--key"))
        if (int code = checkText(admin::kEncryptionKeyField, *key))
            return code;

    // For access, the second word is the action and the third the directory. Only add checks the
    // directory itself, because rights and remove look it up among the entries the record already
    // has.
    if (verb == "access") {
        const std::string& action = p.positional[1];
        if (action != "add" && action != "rights" && action != "remove")
            return refuse("access takes add, rights or remove, not '" + shown(action) + "'");
        if (action == "add")
            if (int code = checkDirectory(admin::kAccessPathField, p.positional[2]))
                return code;
        if (action == "rights" && !option("--rights"))
            return refuse("access ... rights needs --rights");
        if (const std::string* rights = option("--rights"); rights && !parseRights(*rights))
            return refuse("rights are letters of " + std::string(kRightLetters) +
                          " (Read List Write reName Delete Inheritable Create), 'all' or 'none', not '" +
                          shown(*rights) + "'");
    }
    return kDone;
}

// ---- carrying the command out ------------------------------------------------

// What one command works on: the editor of its kind and the person's answers.
template <class Editor>
struct Job {
    Editor& editor;
    CliUi& ui;
    const Parsed& args;
    std::ostream& out;
    std::ostream& err;
    const char* kind; // "user" or "group"
    std::vector<std::string> groupNames; // offered by join
    bool changed = false; // the working file or the edit buffer may differ from the saved file
};

// Matches the name exactly and selects the first record with it, by its position in names().
template <class Editor>
bool selectByName(Job<Editor>& job, const std::string& name)
{
    const auto names = job.editor.names();
    auto it = std::find(names.begin(), names.end(), name);
    if (it == names.end()) {
        job.err << "vesk2: no " << job.kind << " named '" << shown(name) << "'\n";
        return false;
    }
    job.editor.select(static_cast<std::size_t>(it - names.begin()));
    return true;
}

// Applies the field options (all checked before). False when the editor
// refused one (its message is printed) or a question was not confirmed.
template <class Editor>
bool applyFields(Job<Editor>& job)
{
    // The changed mark is set before the first edit, so a refusal halfway still leads runOnStore
    // to restore the working file. The final check catches refusals the editor reported only
    // through the UI, such as one from setEnabled.
    const auto& o = job.args.options;
    job.changed = true;
    if (auto it = o.find("--home"); it != o.end() && !job.editor.setHomeDirectory(it->second))
        return false;
    if (auto it = o.find("--enabled"); it != o.end())
        job.editor.setEnabled(*onOff(it->second));
    if constexpr (std::is_same_v<Editor, admin::UserEditor>) {
        if (auto it = o.find("--password"); it != o.end() && !job.editor.setPassword(it->second))
            return false;
        if (auto it = o.find("--key"); it != o.end() && !job.editor.setEncryptionKey(it->second))
            return false;
        if (auto it = o.find("--superuser"); it != o.end()) {
            const bool on = *onOff(it->second);
            job.editor.setSuperUser(on);
            // setSuperUser puts the box back when its warning gets No, so a state that differs
            // from the one asked for means the person declined.
            if (job.editor.superUser() != on)
                return false; // the warning was not confirmed
        }
    }
    return !job.ui.refused();
}

template <class Editor>
void show(Job<Editor>& job)
{
    // The password and key are shown only as set or not, never as their text.
    const auto& b = job.editor.buffer();
    job.out << (std::is_same_v<Editor, admin::UserEditor> ? "User: " : "Group: ") << shown(job.editor.nameField())
            << "\n";
    job.out << "  Enabled:   " << (job.editor.enabled() ? "yes" : "no") << "\n";
    if constexpr (std::is_same_v<Editor, admin::UserEditor>) {
        job.out << "  SuperUser: " << (job.editor.superUser() ? "yes" : "no") << "\n";
        job.out << "  Password:  " << (job.editor.password().empty() ? "(none)" : "(set)") << "\n";
        job.out << "  Key:       " << (job.editor.encryptionKey().empty() ? "(none)" : "(set)") << "\n";
    }
    job.out << "  Home:      " << shown(job.editor.homeDirectory()) << "\n";
    job.out << "  Access:\n";
    for (const admin::AccessEntry& e : b.Access)
        if (e.used())
            job.out << "    " << rightsText(e) << "  " << shown(e.Path.text()) << "\n";
    if constexpr (std::is_same_v<Editor, admin::UserEditor>) {
        job.out << "  Groups:   ";
        for (const auto& g : job.editor.memberships())
            job.out << " " << shown(g);
        job.out << "\n";
    }
}

// The directory must equal an entry's path exactly; the position found is the one
// selectAccessEntry takes.
template <class Editor>
std::optional<std::size_t> accessIndex(Job<Editor>& job, const std::string& dir)
{
    const auto paths = job.editor.accessPaths();
    auto it = std::find(paths.begin(), paths.end(), dir);
    if (it == paths.end()) {
        job.err << "vesk2: the " << job.kind << " has no access entry for '" << shown(dir) << "'\n";
        return std::nullopt;
    }
    return static_cast<std::size_t>(it - paths.begin());
}

template <class Editor>
void setRights(Job<Editor>& job, std::size_t index, const std::string& text)
{
    // checkArguments already parsed this text, so it holds rights. Every right is assigned, so the
    // text replaces the entry's rights rather than adding to them: "RW" on an entry that had
    // Delete clears Delete.
    const auto rights = *parseRights(text);
    job.editor.selectAccessEntry(index);
    for (std::size_t r = 0; r < admin::kRightCount; ++r)
        job.editor.setRight(static_cast<Right>(r), rights[r]);
}

// Carries out a command whose arguments were checked. Returns the exit code;
// `job.changed` tells whether anything may have been written.
template <class Editor>
int runVerb(Job<Editor>& job, const std::string& verb)
{
    const auto& pos = job.args.positional;
    auto rightsOption = [&](const char* otherwise) {
        auto it = job.args.options.find("--rights");
        return it == job.args.options.end() ? std::string(otherwise) : it->second;
    };
    if (verb == "list") {
        for (const auto& n : job.editor.names())
            job.out << shown(n) << "\n";
        return kDone;
    }
    if (verb == "add") {
        // Queues the name that createNew will ask for. Success shows as one more name and no
        // refusal from the UI.
        job.ui.prompts.push_back(pos[0]);
        const auto before = job.editor.names().size();
        job.changed = true;
        job.editor.createNew();
        if (job.editor.names().size() == before || job.ui.refused())
            return kRefused;
        if (!applyFields(job))
            return kRefused;
        // New records start disabled, so unless --enabled on was given the person is told how to
        // enable one.
        if (!job.editor.enabled())
            job.out << "Created " << job.kind << " '" << pos[0] << "' (disabled until: vesk2 " << job.kind
                    << " set '" << pos[0] << "' --enabled on)\n";
        return kDone;
    }
    // Every verb below needs an existing record, selected by name.
    if (!selectByName(job, pos[0]))
        return kRefused;
    if (verb == "show") {
        show(job);
        return kDone;
    }
    // Marked before any edit, so even a refused clone, rename or delete leads to the restore.
    job.changed = true;
    if (verb == "clone" || verb == "rename") {
        job.ui.prompts.push_back(pos[1]);
        if (verb == "clone")
            job.editor.cloneSelected();
        else
            job.editor.renameSelected();
        return job.ui.refused() ? kRefused : kDone;
    }
    if (verb == "delete") {
        job.editor.deleteSelected();
        return job.ui.refused() ? kRefused : kDone;
    }
    if (verb == "set")
        return applyFields(job) ? kDone : kRefused;
    if (verb == "access") {
        const std::string& action = pos[1];
        const std::string& dir = pos[2];
        if (action == "add") {
            const auto before = job.editor.accessPaths().size();
            // The folder queue answers the editor's directory prompt; the new entry is taken to be
            // the last one, at position `before`, and gets no rights unless --rights is given.
            job.ui.folders.push_back(dir);
            job.editor.addAccessEntry();
            if (job.editor.accessPaths().size() == before || job.ui.refused())
                return kRefused;
            setRights(job, before, rightsOption("none"));
            return kDone;
        }
        auto index = accessIndex(job, dir);
        if (!index)
            return kRefused;
        if (action == "rights") {
            setRights(job, *index, rightsOption(""));
        } else {
            job.editor.selectAccessEntry(*index);
            job.editor.removeAccessEntry();
        }
        return kDone;
    }
    if constexpr (std::is_same_v<Editor, admin::UserEditor>) {
        if (verb == "join" || verb == "leave") {
            // join picks from every group name read at start-up and passes the positions as the
            // answer to the group selector; leave picks from the current memberships. One unknown
            // name ends the command before anything is changed.
            const std::vector<std::string> pool = verb == "join" ? job.groupNames : job.editor.memberships();
            std::vector<std::size_t> picked;
            for (std::size_t i = 1; i < pos.size(); ++i) {
                auto it = std::find(pool.begin(), pool.end(), pos[i]);
                if (it == pool.end()) {
                    job.err << "vesk2: " << (verb == "join" ? "no group named '" : "not a member of '")
                            << shown(pos[i]) << "'\n";
                    return kRefused;
                }
                picked.push_back(static_cast<std::size_t>(it - pool.begin()));
            }
            if (verb == "join") {
                job.ui.selections.push_back(picked);
                job.editor.addMemberships();
            } else {
                job.editor.removeMemberships(picked);
            }
            return job.ui.refused() ? kRefused : kDone;
        }
    }
    return kUsage; // checkArguments() lets no other verb through
}

// Runs the checked command on one kind of record and makes it all or nothing:
// on success the edit reaches the working and the saved file; on any failure
// the saved file is copied back over the working file, so neither changes.
template <class Editor, class Store>
int runOnStore(Job<Editor>& job, Store& store, const std::string& verb)
{
    int code = runVerb(job, verb);
    // A refusal that the UI recorded overrides a kDone from the verb.
    if (code == kDone && job.ui.refused())
        code = kRefused;
    if (code == kDone && job.changed && !job.editor.save())
        code = kRefused; // the editor printed why
    // Only a command that may have written restores the saved file; list, show and a failed name
    // lookup leave the files untouched.
    if (code != kDone && job.changed) {
        if (const std::string error = store.discard(); !error.empty())
            job.err << "vesk2: " << error << "\n";
        job.err << "vesk2: nothing was changed\n";
    }
    return code;
}

} // namespace

std::string accountUsageText()
{
    return "Usage: vesk2 user|group COMMAND ...\n"
           "  list                               the names, in file order\n"
           "  show NAME                          one account or group\n"
           "  add NAME [FIELDS]                  create (new accounts start disabled)\n"
           "  clone NAME NEWNAME                 copy (a cloned user has no password or key)\n"
           "  rename NAME NEWNAME\n"
           "  delete NAME\n"
           "  set NAME FIELDS                    change fields\n"
           "  access NAME add DIR [--rights R]   add a directory with rights\n"
           "  access NAME rights DIR --rights R  change a directory's rights\n"
           "  access NAME remove DIR\n"
           "  join NAME GROUP...                 (users) add group memberships\n"
           "  leave NAME GROUP...                (users) remove group memberships\n"
           "FIELDS: --home DIR  --enabled on|off  and for users  --password P  --key TEXT  --superuser on|off\n"
           "RIGHTS: letters of RLWNDIC = Read List Write reName Delete Inheritable Create, or all, or none\n"
           "LIMITS: names and passwords hold at most 40 bytes, keys and directories 80 (absolute paths);\n"
           "        no control characters. Longer or other text is refused, never cut.\n"
           "--yes answers the confirmations (an ANONYMOUS account, SuperUser access).\n"
           "A command is all or nothing: every value is checked first, and a command that fails\n"
           "changes nothing (exit status 1 refused or failed, 2 usage; 0 done).\n"
           "Each command starts from the saved files (vesk2users.dat, vesk2groups.dat, which a\n"
           "backup may replace) and saves every change to them and to the working files at once;\n"
           "a running server sees the change at the next login.\n";
}

int runAccountCommand(const std::vector<std::string>& args, const std::string& programDir, std::ostream& out,
                      std::ostream& err)
{
    // With no verb, the usage goes to the error stream with status 2; "--help" or "-h" as the verb
    // prints it normally with status 0.
    if (args.size() < 2 || args[1] == "--help" || args[1] == "-h") {
        (args.size() < 2 ? err : out) << accountUsageText();
        return args.size() < 2 ? kUsage : kDone;
    }
    // Any first word other than "user" selects groups.
    const bool isUser = args[0] == "user";
    const std::string& verb = args[1];
    auto parsed = parseArgs(args, 2, err);
    if (!parsed)
        return kUsage;
    if (parsed->help) {
        out << accountUsageText();
        return kDone;
    }
    // Runs before the editor exists, so a badly formed command opens no file.
    if (int code = checkArguments(isUser, verb, *parsed, err))
        return code;

    CliUi ui(err, parsed->yes);
    admin::AccountEditor editor(programDir, ui);
    // As at start-up: the saved files are copied over the working files, so a
    // saved file put back by hand is what the command sees and keeps.
    editor.startUp();
    // A refusal during start-up ends the command with status 1 before any verb runs.
    if (ui.refused())
        return kRefused;
    // The first run: the sample records become the saved state, so that a
    // failing command can always go back to a saved file.
    auto keepAsSaved = [&](auto& store) {
        // An existing saved file is left alone; only a missing one is written from the working
        // records, and a write error stops the command.
        if (admin::fileExists(store.savedPath()))
            return true;
        const std::string error = store.save();
        if (!error.empty())
            err << "vesk2: " << error << "\n";
        return error.empty();
    };
    if (!keepAsSaved(editor.store().users()) || !keepAsSaved(editor.store().groups()))
        return kRefused;

    if (isUser) {
        // The group names are read once here, before the verb runs, and are what join matches
        // against.
        Job<admin::UserEditor> job{editor.users(), ui, *parsed, out, err, "user", editor.groups().names()};
        return runOnStore(job, editor.store().users(), verb);
    }
    Job<admin::GroupEditor> job{editor.groups(), ui, *parsed, out, err, "group", {}};
    return runOnStore(job, editor.store().groups(), verb);
}

} // namespace vesk2::app
