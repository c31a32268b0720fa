/*
 * Runs the `site` verbs over a site store. runSiteCommand handles a bare or leading help first,
 * then parse reads and checks the whole argument list into a Parsed before anything is read: the
 * verb's shape from kVerbs, the positional names, the field options from kFieldOptions, --sites,
 * --reveal and --help. After that, the old site list of the data directory is converted, the store
 * is opened, and run dispatches on the verb. For add and set, applyFields writes the options onto
 * a loaded or default SiteRecord, and the result is saved in one call. Every path ends in kDone,
 * kRefused or kUsage.
 */
#include "app/site_commands.h"

#include "settings/log_text.h"
#include "sites/old_site_list.h"
#include "sites/site_fields.h"
#include "sites/site_store.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <optional>

namespace vesk2::app {

namespace {

using sites::SiteField;
using sites::SiteFlag;
using sites::SiteRecord;

// The exit statuses that runSiteCommand returns, as the usage text promises: 0 done, 1 refused or
// a store failure, 2 a usage error.
constexpr int kDone = 0;
constexpr int kRefused = 1;
constexpr int kUsage = 2;

// The editor's fields as options, in the order `show` prints them.
struct FieldOption {
    // show takes the field branch whenever flag, security and certificate are all unset, and it
    // dereferences `field` there, so each entry must set exactly one of the four.
    const char* option;
    const char* label; // as `show` names the field
    std::optional<SiteField> field;
    std::optional<SiteFlag> flag;
    bool security = false; // the SiteSecurity choice, by the words of kSecurityWords
    bool certificate = false; // the fingerprint of the certificate accepted for good
};

// --security's words, in SiteSecurity order.
constexpr const char* kSecurityWords[] = {"ftp", "tls", "tls-if-available"};

// "AB:CD:..." with the 32 bytes of a SHA-256 fingerprint, as the client log
// and the certificate question show it (letter case ignored); empty clears.
std::optional<std::string> fingerprintOf(const std::string& text)
{
    constexpr std::size_t kBytes = 32;
    if (text.empty())
        return std::string();
    // Two hex digits per byte plus a colon between bytes: 32 * 3 - 1 = 95 characters.
    if (text.size() != kBytes * 3 - 1)
        return std::nullopt;
    std::string upper = text;
    for (std::size_t i = 0; i < upper.size(); ++i) {
        char& c = upper[i];
        // Positions 2, 5, 8 and so on must be colons. Every other position must be a hex digit,
        // and a to f are raised to A to F, so "ab:cd:..." is stored as "AB:CD:..." and a
        // fingerprint has one spelling.
        if (i % 3 == 2) {
            if (c != ':')
                return std::nullopt;
            continue;
        }
        if (c >= 'a' && c <= 'f')
            c = static_cast<char>(c - 'a' + 'A');
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')))
            return std::nullopt;
    }
    return upper;
}

// The index into kSecurityWords is the SiteSecurity value: "tls" gives 1. Matching is exact, so
// "TLS" is refused.
std::optional<int> securityOf(const std::string& word)
{
    for (std::size_t i = 0; i < std::size(kSecurityWords); ++i)
        if (word == kSecurityWords[i])
            return static_cast<int>(i);
    return std::nullopt;
}

// This order is the order in which show prints the fields; findFieldOption matches the option text
// exactly.
const FieldOption kFieldOptions[] = {
    {"--address", "Host Address", SiteField::Address, std::nullopt},
    {"--port", "Port", SiteField::Port, std::nullopt},
    {"--user", "Site Username", SiteField::UserName, std::nullopt},
    {"--password", "Site Password", SiteField::Password, std::nullopt},
    {"--key", "Encryption Key", SiteField::EncryptionKey, std::nullopt},
    {"--mandatory", "Encryption mandatory", std::nullopt, SiteFlag::EncryptionMandatory},
    {"--passive", "Passive Mode", std::nullopt, SiteFlag::Passive},
    {"--security", "Security", std::nullopt, std::nullopt, true},
    {"--trusted-certificate", "Trusted Certificate", std::nullopt, std::nullopt, false, true},
    {"--local-dir", "Local Directory", SiteField::DefaultLocalDir, std::nullopt},
    {"--remote-dir", "Remote Directory", SiteField::DefaultRemoteDir, std::nullopt},
    {"--socks-server", "Socks Server", SiteField::SocksServer, std::nullopt},
    {"--socks-port", "Socks Port", SiteField::SocksPort, std::nullopt},
    {"--socks-user", "Socks Username", SiteField::SocksUsername, std::nullopt},
    {"--socks-password", "Socks Password", SiteField::SocksPassword, std::nullopt},
    {"--no-rsa", "No RSA Command Encryption", std::nullopt, SiteFlag::NoRSA},
    {"--no-socks", "No Socks (overrides default)", std::nullopt, SiteFlag::NoSocks},
};

// Returns nullptr for --sites, --help and --reveal as well, since parse handles those itself.
const FieldOption* findFieldOption(const std::string& option)
{
    for (const FieldOption& f : kFieldOptions)
        if (option == f.option)
            return &f;
    return nullptr;
}

// The verbs, with the names each takes and whether it takes fields.
struct VerbShape {
    // `names` is the exact number of positional names. NoFields refuses any field option,
    // OptionalFields accepts none or many, and SomeFields needs at least one.
    const char* verb;
    std::size_t names;
    const char* usage;
    enum { NoFields, OptionalFields, SomeFields } fields;
};

constexpr VerbShape kVerbs[] = {
    {"list", 0, "", VerbShape::NoFields},
    {"show", 1, "NAME [--reveal]", VerbShape::NoFields},
    {"add", 1, "NAME [FIELDS]", VerbShape::OptionalFields},
    {"clone", 2, "NAME NEWNAME", VerbShape::NoFields},
    {"rename", 2, "NAME NEWNAME", VerbShape::NoFields},
    {"set", 1, "NAME FIELDS", VerbShape::SomeFields},
    {"delete", 1, "NAME", VerbShape::NoFields},
};

// `verb` stays null when args[1] names no verb. `sites` is set only when --sites is given.
struct Parsed {
    const VerbShape* verb = nullptr;
    std::vector<std::string> names;
    std::vector<std::pair<const FieldOption*, std::string>> fields; // in the order given
    std::optional<std::string> sites;
    bool reveal = false;
    bool help = false;
};

// Every text that came from the user or the store is passed through here before it is echoed.
std::string shown(const std::string& text) { return settings::makePrintable(text); }

// Only these lower-case words are accepted: "On" or "YES" is refused.
std::optional<bool> onOff(const std::string& text)
{
    if (text == "on" || text == "yes" || text == "1" || text == "true")
        return true;
    if (text == "off" || text == "no" || text == "0" || text == "false")
        return false;
    return std::nullopt;
}

// Reads and checks the whole command line; nullopt with the reason printed.
std::optional<Parsed> parse(const std::vector<std::string>& args, std::ostream& err)
{
    Parsed p;
    auto refuse = [&](const std::string& why) -> std::optional<Parsed> {
        err << "vesk2: " << why << "\n";
        return std::nullopt;
    };
    for (const VerbShape& v : kVerbs)
        if (args[1] == v.verb)
            p.verb = &v;
    std::vector<std::string> given;
    // Options may come anywhere after the verb. Any word not starting with "--" (other than -h) is
    // a name, so "-x" becomes a name.
    for (std::size_t i = 2; i < args.size(); ++i) {
        const std::string& a = args[i];
        const FieldOption* field = findFieldOption(a);
        if (a == "--help" || a == "-h") {
            p.help = true;
        } else if (a == "--reveal") {
            p.reveal = true;
        } else if (field || a == "--sites") {
            if (i + 1 >= args.size())
                return refuse(a + " needs a value");
            // Duplicates are caught by exact option text. --help and --reveal may repeat without
            // error.
            if (std::find(given.begin(), given.end(), a) != given.end())
                return refuse(a + " is given twice");
            given.push_back(a);
            if (field)
                p.fields.emplace_back(field, args[++i]);
            else
                p.sites = args[++i];
        } else if (a.rfind("--", 0) == 0) {
            return refuse("unknown option '" + shown(a) + "'");
        } else {
            p.names.push_back(a);
        }
    }
    // Help wins over every other check, so "site bogus --help" prints the usage and exits 0.
    if (p.help)
        return p;
    if (!p.verb) {
        err << "vesk2: unknown site command '" << shown(args[1]) << "'\n" << siteUsageText();
        return std::nullopt;
    }
    const VerbShape& v = *p.verb;
    // The count must match exactly: "set a b --port 21" is refused with set's usage line.
    if (p.names.size() != v.names)
        return refuse(std::string("usage: vesk2 site ") + v.verb + " " + v.usage);
    if (p.reveal && std::string(v.verb) != "show")
        return refuse(std::string("--reveal does not apply to 'site ") + v.verb + "'");
    if (!p.fields.empty() && v.fields == VerbShape::NoFields)
        return refuse(std::string(p.fields.front().first->option) + " does not apply to 'site " + v.verb + "'");
    if (p.fields.empty() && v.fields == VerbShape::SomeFields)
        return refuse(std::string("site ") + v.verb + " needs at least one field to change (see --help)");
    if (p.sites && p.sites->empty())
        return refuse("--sites needs a file name");

    // New names: add's name, and the new name of clone and rename.
    const std::string verb = v.verb;
    // names.back() is the only name of add and the second name of clone and rename.
    if (verb == "add" || verb == "clone" || verb == "rename")
        if (std::string refusal = sites::siteNameRefusal(p.names.back()); !refusal.empty())
            return refuse(refusal);
    // Each value is checked according to its kind here. Because of this, applyFields and show can
    // dereference the results of onOff, securityOf and fingerprintOf without checking them.
    for (const auto& [option, value] : p.fields) {
        if (option->flag && !onOff(value))
            return refuse(std::string(option->option) + " takes on or off, not '" + shown(value) + "'");
        if (option->security && !securityOf(value))
            return refuse("--security takes ftp, tls or tls-if-available, not '" + shown(value) + "'");
        if (option->certificate && !fingerprintOf(value))
            return refuse("--trusted-certificate takes a SHA-256 fingerprint (32 hex pairs joined by ':'), not '" +
                          shown(value) + "'");
        if (option->field)
            if (std::string refusal = sites::siteFieldRefusal(*option->field, value); !refusal.empty())
                return refuse(refusal);
    }
    return p;
}

// The store the command works on: "sites.ini" of the data directory, or
// --sites FILE as given (as `vesk2 client --sites` takes it).
std::string storePath(const Parsed& p, const std::string& programDir)
{
    // --sites wins. The conversion in runSiteCommand still targets the data directory's sites.ini,
    // whatever this returns.
    return p.sites ? *p.sites : sites::siteStorePath(programDir);
}

// The fields of the command applied to `site` as the editor applies typed
// changes: emptying the key clears "Encryption mandatory". False (printed)
// when the outcome would be a mandatory encryption without a key.
bool applyFields(const Parsed& p, SiteRecord& site, std::ostream& err)
{
    // Text fields come first, then the certificate, then security, then the flags. So "--key ''
    // --mandatory on" first clears the flag and then sets it again, and is refused below.
    // "--trusted-certificate X --security ftp" stores no certificate.
    bool mandatoryAsked = false;
    for (const auto& [option, value] : p.fields) {
        if (!option->field)
            continue;
        // siteFieldInfo supplies a pointer to the SiteRecord member that holds the field.
        site.*sites::siteFieldInfo(*option->field).member = value;
        if (*option->field == SiteField::EncryptionKey && value.empty())
            site.EncryptionMandatory = false;
    }
    for (const auto& [option, value] : p.fields)
        if (option->certificate)
            site.TrustedCertificate = *fingerprintOf(value);
    for (const auto& [option, value] : p.fields)
        if (option->security) {
            site.Security = *securityOf(value);
            if (site.security() == sites::SiteSecurity::Plain)
                site.TrustedCertificate.clear();
        }
    for (const auto& [option, value] : p.fields) {
        if (!option->flag)
            continue;
        site.*sites::siteFlagInfo(*option->flag).member = *onOff(value);
        // Set only when this command turns mandatory on; turning it off never needs a key.
        mandatoryAsked = mandatoryAsked || (*option->flag == SiteFlag::EncryptionMandatory && *onOff(value));
    }
    // Checked after every field is applied, so "--mandatory on --key K" in either order passes.
    if (mandatoryAsked && site.EncryptionKey.empty()) {
        err << "vesk2: Sorry, encryption can be mandatory only for a site with an encryption key (--key).\n";
        return false;
    }
    return true;
}

void show(const SiteRecord& site, bool reveal, std::ostream& out)
{
    out << "Site: " << shown(site.Name) << "\n";
    for (const FieldOption& f : kFieldOptions) {
        std::string value;
        if (f.flag) {
            value = site.*sites::siteFlagInfo(*f.flag).member ? "on" : "off";
        } else if (f.security) {
            // Indexes kSecurityWords by the site's SiteSecurity, so the array must keep that
            // enum's order.
            value = kSecurityWords[static_cast<int>(site.security())];
        } else if (f.certificate) {
            value = site.TrustedCertificate.empty() ? "(none)" : shown(site.TrustedCertificate);
        } else {
            const sites::SiteFieldInfo& info = sites::siteFieldInfo(*f.field);
            const std::string& text = site.*info.member;
            // Secret fields print "(set)" or "(none)" unless --reveal is given. An empty secret
            // can then print an empty value.
            value = info.secret && !reveal ? (text.empty() ? "(none)" : "(set)") : shown(text);
        }
        std::string label = std::string("  ") + f.label + ":";
        // Pads the label to 33 columns so the values line up, or adds a single space when the
        // label is longer: "  Port:" (7 characters) gets 26 spaces. An empty value gets no
        // padding, so the line ends at the colon.
        if (!value.empty())
            label.resize(std::max<std::size_t>(label.size() + 1, 33), ' ');
        out << label << value << "\n";
    }
}

// Reports a store failure; kDone when there was none.
int outcome(const std::string& error, std::ostream& err)
{
    // The store's methods return an empty text on success and the reason on failure.
    if (error.empty())
        return kDone;
    err << "vesk2: " << error << "\n";
    return kRefused;
}

int run(const Parsed& p, sites::SiteStore& store, std::ostream& out, std::ostream& err)
{
    const std::string verb = p.verb->verb;
    if (verb == "list") {
        for (const std::string& name : store.names())
            out << shown(name) << "\n";
        return kDone;
    }
    const std::string& name = p.names.front();
    // clone and rename go straight to the store without loading; the store reports a missing
    // source or a name already taken.
    if (verb == "clone")
        return outcome(store.copy(name, p.names[1]), err);
    if (verb == "rename")
        return outcome(store.rename(name, p.names[1]), err);

    std::optional<SiteRecord> site = store.load(name);
    // add refuses an existing name. Otherwise it starts from the store's defaults for that name
    // and then applies the given fields like set.
    if (verb == "add") {
        if (site)
            return outcome(sites::kSiteNameNotUniqueText, err);
        site = store.defaults(name);
    } else if (!site) {
        err << "vesk2: no site named '" << shown(name) << "'\n";
        return kRefused;
    }
    if (verb == "show") {
        show(*site, p.reveal, out);
        return kDone;
    }
    if (verb == "delete")
        return outcome(store.erase(site->Name), err);
    // Reached only by add and set. A refusal here returns before save, so the store is unchanged.
    if (!applyFields(p, *site, err))
        return kRefused;
    return outcome(store.save(*site), err);
}

} // namespace

std::string siteUsageText()
{
    return "Usage: vesk2 site COMMAND ... [--sites FILE]\n"
           "  list                      the site names, in file order\n"
           "  show NAME [--reveal]      every field of a site; passwords and keys show as\n"
           "                            (set) or (none) unless --reveal is given\n"
           "  add NAME [FIELDS]         a new site; the fields not given take their defaults\n"
           "                            (port 21, user anonymous, local directory your home,\n"
           "                            remote directory /, no SOCKS, no RSA)\n"
           "  clone NAME NEWNAME        a copy of a site under a new name\n"
           "  rename NAME NEWNAME\n"
           "  set NAME FIELDS           change fields\n"
           "  delete NAME\n"
           "FIELDS (named after the site manager's editor):\n"
           "  --address HOST  --port N  --user NAME  --password TEXT  --key TEXT\n"
           "  --mandatory on|off  --passive on|off  --security ftp|tls|tls-if-available\n"
           "  --trusted-certificate SHA256  (a certificate accepted for good; \"\" forgets it)\n"
           "  --local-dir DIR  --remote-dir DIR\n"
           "  --socks-server HOST  --socks-port N  --socks-user NAME  --socks-password TEXT\n"
           "  --no-socks on|off  --no-rsa on|off\n"
           "An empty value (--key \"\") empties a field; emptying the key turns --mandatory off,\n"
           "and --mandatory on needs a key. Keys hold at most 56 bytes, ports are 1 to 65535;\n"
           "no field holds control characters. Site names are unique whatever their letter\n"
           "case, and cannot hold [ or ], control characters or blanks at either end.\n"
           "--sites FILE works on another site list; without it the list is sites.ini in the\n"
           "data directory.\n"
           "Like opening the site manager, every command first converts an old site list\n"
           "(vesk2sites.dat) of the data directory into its sites.ini when that is missing.\n"
           "A command is all or nothing: every value is checked first, and a command that\n"
           "fails changes nothing (exit status 1 refused or failed, 2 usage; 0 done).\n"
           "sites.ini holds plain-text passwords and keys and is readable by its owner only.\n";
}

int runSiteCommand(const std::vector<std::string>& args, const std::string& programDir, std::ostream& out,
                   std::ostream& err)
{
    // With no verb, the usage goes to err with exit 2. An explicit --help or -h as the verb goes
    // to out with exit 0.
    if (args.size() < 2 || args[1] == "--help" || args[1] == "-h") {
        (args.size() < 2 ? err : out) << siteUsageText();
        return args.size() < 2 ? kUsage : kDone;
    }
    // Parsing comes before the conversion, so a usage error leaves the data directory untouched.
    std::optional<Parsed> parsed = parse(args, err);
    if (!parsed)
        return kUsage;
    if (parsed->help) {
        out << siteUsageText();
        return kDone;
    }

    const sites::OldSiteListConversion conversion =
        sites::ConvertOldSiteList(programDir, sites::siteStorePath(programDir));
    for (const std::string& note : conversion.notes)
        err << "vesk2: " << note << "\n";
    // A conversion error stops the command before any store is opened.
    if (!conversion.error.empty()) {
        err << "vesk2: " << conversion.error << "\n";
        return kRefused;
    }
    if (conversion.sitesAdded > 0)
        err << "vesk2: " << conversion.sitesAdded << " sites of the old site list " << sites::kOldSiteListFile
            << " were added to " << sites::siteStorePath(programDir) << "\n";

    sites::SiteStore store(storePath(*parsed, programDir));
    // A non-empty problem means the store cannot be used; no verb runs.
    if (std::string problem = store.problem(); !problem.empty()) {
        err << "vesk2: " << problem << "\n";
        return kRefused;
    }
    return run(*parsed, store, out, err);
}

} // namespace vesk2::app
