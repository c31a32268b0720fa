#pragma once
// The program's command line.

#include <optional>
#include <string>
#include <vector>

namespace vesk2::app {

struct CommandLine {
    bool help = false;
    bool version = false;
    bool headless = false;
    std::optional<std::string> port;    // overrides the configured port
    std::string bindAddr = "0.0.0.0";
    std::vector<std::string> rest;      // positional arguments: the settings file
};

struct ParsedCommandLine {
    CommandLine options;
    std::string error; // empty when the arguments were understood
};

ParsedCommandLine parseCommandLine(const std::vector<std::string>& args);
std::string usageText();
// One line: the program, its version and the product version it carries.
std::string versionText();

// `vesk2 client URL OPERATION [OPTIONS]`: one FTP operation from the command line.
enum class ClientOperation {
    coNone,
    coList,
    coGet,
    coPut,
    // Through the transfer queue:
    coGetTree, // --get-tree REMOTE_DIR LOCAL_DIR
    coPutTree, // --put-tree LOCAL_DIR REMOTE_DIR
    coDelete,  // --delete REMOTE
    coQueue,   // --queue FILE
};

// The operations that run through the transfer queue and the session controller.
bool isQueueOperation(ClientOperation op);

// The parts of ftp://USER:PASS@HOST:PORT/PATH (percent escapes decoded).
struct FtpUrl {
    std::string user;     // empty when the URL names none
    std::string password;
    std::string host;
    std::string port = "21";
    std::string path;     // without the "/" that follows the host
    bool tls = false;     // ftps://: TLS (AUTH TLS) is required
};

// nullopt with a message when the text is not such a URL.
std::optional<FtpUrl> parseFtpUrl(const std::string& text, std::string& error);

struct ClientCommandLine {
    bool help = false;
    FtpUrl url;
    ClientOperation operation = ClientOperation::coNone;
    std::string local;          // --get LOCAL / --put LOCAL
    bool append = false;        // --append: APPE instead of STOR
    bool resume = false;        // --resume: continue a partial download or upload
    bool passive = false;       // --passive
    std::string socksHost, socksPort, socksUser, socksPassword;
    std::string keyText;        // --key: the encryption key text of this site
    bool mandatory = false;     // --mandatory: quit when the key check fails
    std::string site;           // --site NAME: a stored site instead of an address
    std::string sitesFile;      // --sites FILE: the site list (default: sites.ini in the data directory)
    std::string sitePath;       // with --site: the remote PATH, relative to the site's remote directory
    std::string remoteTree;     // --get-tree, --put-tree: REMOTE_DIR; --delete: REMOTE
    std::string queueFile;      // --queue FILE
    bool autoResume = false;    // --auto-resume: AutoResume for the queue
    bool autoSkip = false;      // --auto-skip: AutoSkip for the queue
    bool listingTsv = false;    // --format tsv: --ls prints the parsed rows, tab-separated
    bool tlsExplicit = false;   // --tls-explicit (or an ftps:// address): AUTH TLS, required
    bool tlsIfAvailable = false; // --tls-if-available: AUTH TLS, plain FTP when refused
    bool insecure = false;      // --insecure: accept any server certificate
    std::string caFile;         // --cacert FILE: certificates trusted besides the system's
};

struct ParsedClientCommandLine {
    ClientCommandLine options;
    std::string error;
};

// `args` are the words after "client".
ParsedClientCommandLine parseClientCommandLine(const std::vector<std::string>& args);
std::string clientUsageText();

} // namespace vesk2::app
