/*
 * Holds the helpers the command handlers share: formatting numbered reply lines, normalising
 * parameter text, and the guards and checks a handler runs before it acts. Each guard fills
 * `answer` and returns false when it refuses, so the handler can simply return.
 */
#include "ftpserver/command_handlers.h"

#include "ftpserver/ftp_server.h"
#include "ftpserver/path_rules.h"

#include <algorithm>

namespace vesk2::ftpserver {

namespace {

constexpr const char* kPleaseLogin = "Please login with USER and PASS.";
constexpr const char* kNotUnderstoodHead = "500 '";
constexpr const char* kNotUnderstoodTail = "': command not understood.";

bool isBlank(char c) { return static_cast<unsigned char>(c) <= ' '; }

} // namespace

std::string reply(ReplyCode code, std::string_view text, std::initializer_list<std::string_view> values)
{
    std::string out = std::to_string(static_cast<int>(code));
    out += ' ';
    auto next = values.begin();
    // Each placeholder consumes the next value in order, and values beyond the placeholders are
    // ignored. reply(kFtpLocalError, "Failed: %s.", {"disk full"}) gives "451 Failed: disk full."
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 1 < text.size() && (text[i + 1] == 's' || text[i + 1] == 'd') &&
            next != values.end()) {
            out += *next++;
            ++i;
            continue;
        }
        out += text[i];
    }
    return out;
}

std::string notUnderstood(const std::string& what) { return kNotUnderstoodHead + what + kNotUnderstoodTail; }

std::string trimmed(std::string_view text)
{
    std::size_t first = 0;
    std::size_t last = text.size();
    // isBlank compares bytes as unsigned. Bytes from 0x80 up, such as those of UTF-8 names, are
    // kept, and only control bytes and blanks are trimmed.
    while (first < last && isBlank(text[first]))
        ++first;
    while (last > first && isBlank(text[last - 1]))
        --last;
    return std::string(text.substr(first, last - first));
}

std::string upperAscii(std::string text)
{
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

std::string withSlashes(std::string text)
{
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
}

bool requireLogin(TFtpCtrlSocket& client, std::string& answer)
{
    if (client.FtpState == ftpcReady)
        return true;
    answer = reply(kFtpNotLoggedIn, kPleaseLogin);
    return false;
}

bool requireProtectedData(const TFtpServer& server, const TFtpCtrlSocket& client, std::string& answer)
{
    static constexpr const char* kMustBeEncrypted = "Data connections must be encrypted.";
    if (!server.TlsRequired || client.ProtectData)
        return true;
    answer = reply(kFtpProtectionRefused, kMustBeEncrypted);
    return false;
}

std::string resolveAndMap(TFtpServer& server, TFtpCtrlSocket& client, const std::string& params)
{
    return ResolveClientPath(server.VirtualDirs, client.WorkDir, params);
}

bool entryInfoAllowed(TFtpServer& server, TFtpCtrlSocket& client, const std::string& path)
{
    bool allowed = true;
    if (server.OnValidateEntryInfo) {
        const std::size_t slash = path.rfind('/');
        // The event is asked about the entry's directory, ending in "/": "/pub/a.txt" gives
        // "/pub/", and a path with no slash gives "/". allowed stays true when no handler is set
        // or the handler leaves it alone.
        const std::string directory = slash == std::string::npos ? std::string("/") : path.substr(0, slash + 1);
        server.OnValidateEntryInfo(server, client, directory, allowed);
    }
    return allowed;
}

} // namespace vesk2::ftpserver
