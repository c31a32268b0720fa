#include "app/command_line.h"

#include "net/socket_address.h"
#include "settings/version.h"

#include <algorithm>
#include <functional>
#include <map>

namespace vesk2::app {

namespace {

struct OptionSpec {
    bool takesValue;
    std::function<std::string(CommandLine&, const std::string&)> apply; // returns an error text
};

bool isPortNumber(const std::string& text)
{
    if (text.empty() || text.size() > 5)
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    return std::stoi(text) <= 65535;
}

const std::map<std::string, OptionSpec>& optionTable()
{
    static const std::map<std::string, OptionSpec> table = {
        {"--help", {false, [](CommandLine& o, const std::string&) { o.help = true; return std::string(); }}},
        {"-h", {false, [](CommandLine& o, const std::string&) { o.help = true; return std::string(); }}},
        {"--version", {false, [](CommandLine& o, const std::string&) { o.version = true; return std::string(); }}},
        {"--headless", {false, [](CommandLine& o, const std::string&) { o.headless = true; return std::string(); }}},
        {"--port", {true, [](CommandLine& o, const std::string& v) {
             if (!isPortNumber(v))
                 return "--port needs a port number from 0 to 65535, not '" + v + "'";
             o.port = v;
             return std::string();
         }}},
        {"--bind", {true, [](CommandLine& o, const std::string& v) { o.bindAddr = v; return std::string(); }}},
    };
    return table;
}

} // namespace

ParsedCommandLine parseCommandLine(const std::vector<std::string>& args)
{
    ParsedCommandLine parsed;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string arg = args[i];
        std::string value;
        bool valueInline = false;
        if (auto eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
            valueInline = true;
        }
        auto it = optionTable().find(arg);
        if (it == optionTable().end()) {
            if (arg == "--anyone" || arg == "--home" || arg == "--key") {
                parsed.error = arg + " is gone: the server has real accounts now; make one with 'vesk2 user add'"
                                     " (tests: tests/support/vesk2_server.h)";
                return parsed;
            }
            if (!arg.empty() && arg[0] == '-') {
                parsed.error = "unknown option '" + arg + "'";
                return parsed;
            }
            parsed.options.rest.push_back(arg);
            continue;
        }
        if (it->second.takesValue && !valueInline) {
            if (i + 1 >= args.size()) {
                parsed.error = arg + " needs a value";
                return parsed;
            }
            value = args[++i];
        }
        if (std::string err = it->second.apply(parsed.options, value); !err.empty()) {
            parsed.error = err;
            return parsed;
        }
    }
    if (parsed.options.rest.size() > 1)
        parsed.error = "only one settings file can be given, not '" + parsed.options.rest[1] + "'";
    return parsed;
}

std::string usageText()
{
    return "Usage: vesk2 [OPTIONS] [SETTINGS]\n"
           "       vesk2 --headless [OPTIONS] [SETTINGS]\n"
           "\n"
           "vesk2 is an FTP client and FTP server. It opens its window on the desktop; with\n"
           "--headless (or on a machine without a display) it runs as a server that logs\n"
           "every connection, command and reply to standard output.\n"
           "\n"
           "Options:\n"
           "  --headless         run the server without a window\n"
           "  --port N           listen on port N (default: ServerPort of the settings),\n"
           "                     and start the server even if StartServerOnStartUp is off\n"
           "  --bind ADDR        listen on this IPv4 or IPv6 address (default 0.0.0.0, every\n"
           "                     IPv4 address; :: is every IPv4 and IPv6 address)\n"
           "  SETTINGS           the settings file (default vesk2.ini in the data directory)\n"
           "  -h, --help         show this help\n"
           "  --version          show the version\n"
           "\n"
           "Stop the headless server with Ctrl+C (SIGINT) or SIGTERM.\n"
           "\n"
           "Administration (see 'vesk2 user --help'):\n"
           "  vesk2 user ...     list, add, change and delete the server's user accounts\n"
           "  vesk2 group ...    the same for groups\n"
           "  vesk2 list ...     the IP list, virtual directories and permanent links\n"
           "  vesk2 site ...     the client's site list (see 'vesk2 site --help')\n"
           "The files live in $VESK2_HOME, else $XDG_CONFIG_HOME/vesk2/ (~/.config/vesk2/).\n"
           "\n"
           "FTP client (see 'vesk2 client --help'):\n"
           "  vesk2 client ftp://USER:PASS@HOST:PORT/PATH --ls | --get LOCAL | --put LOCAL\n";
}

std::string versionText()
{
    return std::string("vesk2 ") + VESK2_VERSION + " (" + settings::kVersionString + ")\n";
}

// ---- the client subcommand -------------------------------------------------

namespace {

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Decodes %XX escapes; false for a broken escape.
bool percentDecode(const std::string& text, std::string& out)
{
    out.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        const int hi = i + 1 < text.size() ? hexValue(text[i + 1]) : -1;
        const int lo = i + 2 < text.size() ? hexValue(text[i + 2]) : -1;
        if (hi < 0 || lo < 0)
            return false;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return true;
}

std::string trimmedCopy(const std::string& text)
{
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

bool hasLineBreak(const std::string& text) { return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos; }

} // namespace

bool isQueueOperation(ClientOperation op)
{
    return op == ClientOperation::coGetTree || op == ClientOperation::coPutTree || op == ClientOperation::coDelete ||
           op == ClientOperation::coQueue;
}

std::optional<FtpUrl> parseFtpUrl(const std::string& text, std::string& error)
{
    // ftps:// is explicit TLS here (AUTH TLS on the usual port), not the
    // implicit TLS of port 990.
    const std::string scheme = "ftp://", tlsScheme = "ftps://";
    FtpUrl url;
    url.tls = text.compare(0, tlsScheme.size(), tlsScheme) == 0;
    if (!url.tls && text.compare(0, scheme.size(), scheme) != 0) {
        error = "the address must start with ftp:// or ftps:// ('" + text + "')";
        return std::nullopt;
    }
    std::string rest = text.substr(url.tls ? tlsScheme.size() : scheme.size());
    std::string authority = rest.substr(0, rest.find('/'));
    if (rest.find('/') != std::string::npos && !percentDecode(rest.substr(rest.find('/') + 1), url.path)) {
        error = "bad %-escape in the path of '" + text + "'";
        return std::nullopt;
    }
    if (const std::size_t at = authority.rfind('@'); at != std::string::npos) {
        const std::string userInfo = authority.substr(0, at);
        authority = authority.substr(at + 1);
        const std::size_t colon = userInfo.find(':');
        if (!percentDecode(userInfo.substr(0, colon), url.user) ||
            (colon != std::string::npos && !percentDecode(userInfo.substr(colon + 1), url.password))) {
            error = "bad %-escape in the user or password of '" + text + "'";
            return std::nullopt;
        }
    }
    // An IPv6 address goes in brackets (RFC 3986), so that its colons are
    // not taken for the one before the port.
    std::string portText;
    bool hasPort = false;
    if (!authority.empty() && authority.front() == '[') {
        const std::size_t close = authority.find(']');
        if (close == std::string::npos) {
            error = "the IPv6 address in '" + text + "' has no closing ']'";
            return std::nullopt;
        }
        url.host = authority.substr(1, close - 1);
        const auto literal = net::parseAddress(url.host);
        if (url.host.find(':') == std::string::npos || !literal || url.host != trimmedCopy(url.host)) {
            error = "'" + url.host + "' in '" + text + "' is not an IPv6 address (brackets are for IPv6 addresses)";
            return std::nullopt;
        }
        const std::string after = authority.substr(close + 1);
        if (!after.empty() && after.front() != ':') {
            error = "only ':PORT' may follow the ']' of the IPv6 address in '" + text + "'";
            return std::nullopt;
        }
        hasPort = !after.empty();
        portText = hasPort ? after.substr(1) : "";
    } else {
        if (authority.find_first_of("[]") != std::string::npos) {
            error = "misplaced '[' or ']' in the host of '" + text + "'";
            return std::nullopt;
        }
        if (std::count(authority.begin(), authority.end(), ':') > 1) {
            error = "an IPv6 address in a URL goes in brackets, as in ftp://[::1]:2121/ ('" + text + "')";
            return std::nullopt;
        }
        const std::size_t colon = authority.rfind(':');
        hasPort = colon != std::string::npos;
        url.host = authority.substr(0, colon);
        portText = hasPort ? authority.substr(colon + 1) : "";
    }
    if (hasPort) {
        url.port = portText;
        if (!isPortNumber(url.port) || url.port == "0") {
            error = "the port of '" + text + "' must be a number from 1 to 65535";
            return std::nullopt;
        }
    }
    if (url.host.empty()) {
        error = "no host in '" + text + "'";
        return std::nullopt;
    }
    if (hasLineBreak(url.user) || hasLineBreak(url.password) || hasLineBreak(url.path)) {
        error = "line breaks are not allowed in '" + text + "'";
        return std::nullopt;
    }
    return url;
}

namespace {

struct ClientOptionSpec {
    bool takesValue;
    std::function<std::string(ClientCommandLine&, const std::string&)> apply; // returns an error text
};

std::string setOperation(ClientCommandLine& o, ClientOperation op, const std::string& local)
{
    if (o.operation != ClientOperation::coNone)
        return "give only one of --ls, --get, --put, --get-tree, --put-tree, --delete and --queue";
    o.operation = op;
    o.local = local;
    if (op != ClientOperation::coList && local.empty())
        return "--get and --put need a local file name";
    return {};
}

const std::map<std::string, ClientOptionSpec>& clientOptionTable()
{
    static const std::map<std::string, ClientOptionSpec> table = {
        {"--help", {false, [](ClientCommandLine& o, const std::string&) { o.help = true; return std::string(); }}},
        {"-h", {false, [](ClientCommandLine& o, const std::string&) { o.help = true; return std::string(); }}},
        {"--ls", {false, [](ClientCommandLine& o, const std::string&) {
             return setOperation(o, ClientOperation::coList, "");
         }}},
        {"--get", {true, [](ClientCommandLine& o, const std::string& v) {
             return setOperation(o, ClientOperation::coGet, v);
         }}},
        {"--put", {true, [](ClientCommandLine& o, const std::string& v) {
             return setOperation(o, ClientOperation::coPut, v);
         }}},
        {"--append", {false, [](ClientCommandLine& o, const std::string&) { o.append = true; return std::string(); }}},
        {"--resume", {false, [](ClientCommandLine& o, const std::string&) { o.resume = true; return std::string(); }}},
        {"--passive", {false, [](ClientCommandLine& o, const std::string&) { o.passive = true; return std::string(); }}},
        {"--socks", {true, [](ClientCommandLine& o, const std::string& v) {
             const std::size_t colon = v.rfind(':');
             if (colon == std::string::npos || colon == 0 || !isPortNumber(v.substr(colon + 1)))
                 return "--socks needs HOST:PORT, not '" + v + "'";
             o.socksHost = v.substr(0, colon);
             o.socksPort = v.substr(colon + 1);
             return std::string();
         }}},
        {"--socks-user", {true, [](ClientCommandLine& o, const std::string& v) { o.socksUser = v; return std::string(); }}},
        {"--socks-pass", {true, [](ClientCommandLine& o, const std::string& v) { o.socksPassword = v; return std::string(); }}},
        {"--key", {true, [](ClientCommandLine& o, const std::string& v) { o.keyText = v; return std::string(); }}},
        {"--mandatory", {false, [](ClientCommandLine& o, const std::string&) { o.mandatory = true; return std::string(); }}},
        {"--site", {true, [](ClientCommandLine& o, const std::string& v) {
             if (v.empty())
                 return std::string("--site needs a site name");
             o.site = v;
             return std::string();
         }}},
        {"--format", {true, [](ClientCommandLine& o, const std::string& v) {
             o.listingTsv = v == "tsv";
             return o.listingTsv ? std::string() : "--format takes tsv, not '" + v + "'";
         }}},
        {"--sites", {true, [](ClientCommandLine& o, const std::string& v) { o.sitesFile = v; return std::string(); }}},
        {"--delete", {true, [](ClientCommandLine& o, const std::string& v) {
             o.remoteTree = v;
             return v.empty() ? std::string("--delete needs a remote file")
                              : setOperation(o, ClientOperation::coDelete, "-");
         }}},
        {"--queue", {true, [](ClientCommandLine& o, const std::string& v) {
             o.queueFile = v;
             return v.empty() ? std::string("--queue needs a queue file")
                              : setOperation(o, ClientOperation::coQueue, "-");
         }}},
        {"--auto-resume", {false, [](ClientCommandLine& o, const std::string&) { o.autoResume = true; return std::string(); }}},
        {"--auto-skip", {false, [](ClientCommandLine& o, const std::string&) { o.autoSkip = true; return std::string(); }}},
        {"--tls-explicit", {false, [](ClientCommandLine& o, const std::string&) { o.tlsExplicit = true; return std::string(); }}},
        {"--tls-if-available", {false, [](ClientCommandLine& o, const std::string&) {
             o.tlsIfAvailable = true;
             return std::string();
         }}},
        {"--insecure", {false, [](ClientCommandLine& o, const std::string&) { o.insecure = true; return std::string(); }}},
        {"--cacert", {true, [](ClientCommandLine& o, const std::string& v) {
             o.caFile = v;
             return v.empty() ? std::string("--cacert needs a file") : std::string();
         }}},
    };
    return table;
}

// The options that take two values: --get-tree REMOTE_DIR LOCAL_DIR and
// --put-tree LOCAL_DIR REMOTE_DIR.
std::string applyTreeOption(ClientCommandLine& o, const std::string& option, const std::string& first,
                            const std::string& second)
{
    if (first.empty() || second.empty())
        return option + " needs two directories";
    if (hasLineBreak(first) || hasLineBreak(second))
        return "line breaks are not allowed in " + option;
    const bool get = option == "--get-tree";
    o.remoteTree = get ? first : second;
    return setOperation(o, get ? ClientOperation::coGetTree : ClientOperation::coPutTree, get ? second : first);
}

// What the queue operations do not go with; empty when they fit.
std::string checkQueueOperation(const ClientCommandLine& o, bool positionalPath)
{
    if (!isQueueOperation(o.operation))
        return (o.autoResume || o.autoSkip) ? "--auto-resume and --auto-skip go with the queue operations" : "";
    if (o.append || o.resume)
        return "--append and --resume go with --get and --put; the queue resumes with --auto-resume";
    if (positionalPath)
        return "the queue operations take their remote paths as their own values";
    return {};
}

// With --site the address, login, proxy, passive mode and key come from the
// stored site and the settings; only the operation and a remote PATH are given.
ParsedClientCommandLine& checkSiteCommandLine(ParsedClientCommandLine& parsed,
                                              const std::vector<std::string>& positional)
{
    ClientCommandLine& o = parsed.options;
    if (positional.size() > 1)
        parsed.error = "give at most one remote PATH with --site";
    else if (!positional.empty() &&
             (positional.front().rfind("ftp://", 0) == 0 || positional.front().rfind("ftps://", 0) == 0))
        parsed.error = "give either an ftp:// address or --site";
    else if (!positional.empty() && hasLineBreak(positional.front()))
        parsed.error = "line breaks are not allowed in the remote PATH";
    else if (o.passive || !o.socksHost.empty() || !o.socksUser.empty() || !o.socksPassword.empty() ||
             !o.keyText.empty() || o.mandatory)
        parsed.error = "with --site, passive mode, the proxy and the key come from the site and the settings";
    else if (o.tlsExplicit || o.tlsIfAvailable)
        parsed.error = "with --site, TLS comes from the site's Security (vesk2 site NAME --security tls)";
    else if (o.operation == ClientOperation::coNone)
        parsed.error = "give one of --ls, --get LOCAL and --put LOCAL";
    else if (o.append && o.operation != ClientOperation::coPut)
        parsed.error = "--append goes with --put";
    else if (o.append && o.resume)
        parsed.error = "--append and --resume do not go together";
    else if (o.resume && o.operation == ClientOperation::coList)
        parsed.error = "--resume goes with --get or --put";
    else if (o.operation == ClientOperation::coGet && positional.empty())
        parsed.error = "--get needs a remote file with --site (vesk2 client --site NAME FILE --get LOCAL)";
    else
        parsed.error = checkQueueOperation(o, !positional.empty());
    if (parsed.error.empty() && !positional.empty())
        o.sitePath = positional.front();
    return parsed;
}

} // namespace

ParsedClientCommandLine parseClientCommandLine(const std::vector<std::string>& args)
{
    ParsedClientCommandLine parsed;
    ClientCommandLine& o = parsed.options;
    std::vector<std::string> positional;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string arg = args[i];
        std::string value;
        bool valueInline = false;
        if (auto eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
            valueInline = true;
        }
        if (arg == "--get-tree" || arg == "--put-tree") {
            if (valueInline || i + 2 >= args.size()) {
                parsed.error = arg + " needs two directories";
                return parsed;
            }
            if (std::string err = applyTreeOption(o, arg, args[i + 1], args[i + 2]); !err.empty()) {
                parsed.error = err;
                return parsed;
            }
            i += 2;
            continue;
        }
        auto it = clientOptionTable().find(arg);
        if (it == clientOptionTable().end()) {
            if (!arg.empty() && arg[0] == '-') {
                parsed.error = "unknown client option '" + arg + "'";
                return parsed;
            }
            positional.push_back(arg);
            continue;
        }
        if (it->second.takesValue && !valueInline) {
            if (i + 1 >= args.size()) {
                parsed.error = arg + " needs a value";
                return parsed;
            }
            value = args[++i];
        }
        if (std::string err = it->second.apply(o, value); !err.empty()) {
            parsed.error = err;
            return parsed;
        }
    }
    if (o.help)
        return parsed;
    if (!o.site.empty())
        return checkSiteCommandLine(parsed, positional);
    if (!o.sitesFile.empty()) {
        parsed.error = "--sites goes with --site";
        return parsed;
    }
    if (positional.size() != 1) {
        parsed.error = positional.empty() ? "no ftp:// address given" : "give exactly one ftp:// address";
        return parsed;
    }
    auto url = parseFtpUrl(positional.front(), parsed.error);
    if (!url)
        return parsed;
    o.url = *url;
    if (o.tlsExplicit && o.tlsIfAvailable)
        parsed.error = "give either --tls-explicit or --tls-if-available";
    else if (o.url.tls && o.tlsIfAvailable)
        parsed.error = "ftps:// asks for TLS; --tls-if-available goes with ftp://";
    else if ((o.insecure || !o.caFile.empty()) && !o.url.tls && !o.tlsExplicit && !o.tlsIfAvailable)
        parsed.error = "--insecure and --cacert go with ftps://, --tls-explicit or --tls-if-available";
    else if (o.operation == ClientOperation::coNone)
        parsed.error = "give one of --ls, --get LOCAL and --put LOCAL";
    else if (o.append && o.operation != ClientOperation::coPut)
        parsed.error = "--append goes with --put";
    else if (o.append && o.resume)
        parsed.error = "--append and --resume do not go together";
    else if (o.resume && o.operation == ClientOperation::coList)
        parsed.error = "--resume goes with --get or --put";
    else if (o.mandatory && o.keyText.empty())
        parsed.error = "--mandatory needs --key";
    else if ((!o.socksUser.empty() || !o.socksPassword.empty()) && o.socksHost.empty())
        parsed.error = "--socks-user and --socks-pass go with --socks";
    else if (o.operation == ClientOperation::coGet && o.url.path.empty())
        parsed.error = "--get needs a file in the address (ftp://HOST/FILE)";
    else
        parsed.error = checkQueueOperation(o, false);
    return parsed;
}

std::string clientUsageText()
{
    return "Usage: vesk2 client ftp[s]://[USER[:PASS]@]HOST[:PORT]/PATH OPERATION [OPTIONS]\n"
           "       vesk2 client --site NAME [PATH] OPERATION [--sites FILE] [--append|--resume]\n"
           "\n"
           "Logs in, runs one operation and quits; the client log goes to standard error.\n"
           "Exits with 0 only when the operation succeeded.\n"
           "HOST may be an IPv6 address in brackets: ftp://[::1]:2121/PATH\n"
           "\n"
           "Operations (one of):\n"
           "  --ls               list PATH (a directory, or the start directory when empty)\n"
           "                     on standard output: the server's LIST lines as they come;\n"
           "                     from a server that lists by MLSD (its FEAT names MLST)\n"
           "                     one line per entry instead: type (d, -, l), size in\n"
           "                     bytes (<DIR> for a directory), modification time in\n"
           "                     local time to the second, and the name\n"
           "  --format tsv       with --ls: the parsed rows instead, one a line: name, kind\n"
           "                     (dir, file, link), size and date, separated by tabs\n"
           "  --get LOCAL        download PATH into LOCAL (a file, or an existing folder to\n"
           "                     keep the remote name)\n"
           "  --get-tree REMOTE_DIR LOCAL_DIR\n"
           "                     download the directory tree REMOTE_DIR through the\n"
           "                     transfer queue, depth first; it arrives as\n"
           "                     LOCAL_DIR/<last name of REMOTE_DIR>\n"
           "  --put-tree LOCAL_DIR REMOTE_DIR\n"
           "                     upload the tree LOCAL_DIR; it arrives as\n"
           "                     REMOTE_DIR/<last name of LOCAL_DIR>\n"
           "  --delete REMOTE    delete the remote file REMOTE through the queue\n"
           "  --queue FILE       run the waiting entries of a saved .queue file\n"
           "  --put LOCAL        upload LOCAL as PATH (PATH empty or ending in / keeps the\n"
           "                     local name)\n"
           "\n"
           "Options:\n"
           "  --append           with --put: append to the remote file (APPE)\n"
           "  --resume           with --get: continue a partial local file (REST);\n"
           "                     with --put: send what the remote file lacks\n"
           "  --auto-resume      with the queue: resume a file that is shorter on the\n"
           "                     receiving side without asking\n"
           "  --auto-skip        with the queue: skip a file of the same size on both\n"
           "                     sides; otherwise the confirmation box's default\n"
           "                     choice is taken at once\n"
           "  --passive          passive data connections (EPSV; PASV when the server\n"
           "                     does not know EPSV)\n"
           "  --socks HOST:PORT  connect through a SOCKS 5 proxy (data connections too;\n"
           "                     implies --passive)\n"
           "  --socks-user NAME, --socks-pass TEXT\n"
           "                     log in to the proxy with a user name and password\n"
           "  --key TEXT         the encryption key text for a vesk2 server: the key check\n"
           "                     runs after login and, when the keys agree, every data\n"
           "                     connection is enciphered\n"
           "  --mandatory        with --key: quit when the key check fails (otherwise the\n"
           "                     session continues unencrypted)\n"
           "  --site NAME        connect to a stored site as Quick Connect does: its\n"
           "                     address, port (21 when empty), login (an empty password\n"
           "                     is read from standard input), key check, passive mode\n"
           "                     and proxy, with PassiveMode and the default proxy of the\n"
           "                     settings; then into its remote directory, from which\n"
           "                     PATH is taken (--ls without PATH lists that directory)\n"
           "  --sites FILE       with --site: the site list to read (default: sites.ini in\n"
           "                     the data directory)\n"
           "  --tls-explicit     FTP over TLS: AUTH TLS after the greeting, then the login\n"
           "                     and every data connection encrypted; fails when the\n"
           "                     server does not offer TLS\n"
           "  --tls-if-available AUTH TLS, but go on in plain FTP when the server refuses it\n"
           "  --insecure         accept the server's certificate even when it cannot be\n"
           "                     verified (otherwise the run fails, naming its fingerprint;\n"
           "                     with --site a certificate the site accepted before passes)\n"
           "  --cacert FILE      trust the certificates in this PEM file besides the\n"
           "                     system's (a server's self-signed certificate)\n"
           "  -h, --help         show this help\n"
           "\n"
           "Without USER the login is anonymous. Percent escapes (%40 for @) are decoded.\n"
           "ftps:// asks for TLS (AUTH TLS) and fails without it; it is explicit TLS on\n"
           "the FTP port (21 by default), not the implicit TLS of port 990.\n";
}

} // namespace vesk2::app
