// Feature negotiation: FEAT tells which extensions of the protocol the server
// speaks, OPTS sets the options of those that have any. Neither needs a
// login: a client asks before it logs in what it may use.

#include "ftpserver/command_handlers.h"
#include "ftpserver/ftp_server.h"
#include "ftpserver/mlst_facts.h"

namespace vesk2::ftpserver {

namespace {

// One line of the FEAT reply: a fixed text, or one made for the session
// (an empty text leaves the feature out for now).
struct Feature {
    const char* text;
    std::string (*describe)(const TFtpServer& server, const TFtpCtrlSocket& client);
};

std::string mlstFeature(const TFtpServer&, const TFtpCtrlSocket& client)
{
    return "MLST " + mlstFeatureFacts(client.MlstFacts);
}

// FTP over TLS is offered only when the server has a certificate.
std::string whenTlsOffered(const TFtpServer& server, const char* text)
{
    return server.TlsServerContext ? std::string(text) : std::string();
}
std::string authFeature(const TFtpServer& server, const TFtpCtrlSocket&) { return whenTlsOffered(server, "AUTH TLS"); }
std::string pbszFeature(const TFtpServer& server, const TFtpCtrlSocket&) { return whenTlsOffered(server, "PBSZ"); }
std::string protFeature(const TFtpServer& server, const TFtpCtrlSocket&) { return whenTlsOffered(server, "PROT"); }

// Every extension the server speaks, in the order FEAT lists them: a new
// extension is one more entry here. (MLSD is part of MLST.)
constexpr Feature kFeatures[] = {
    {nullptr, mlstFeature},
    {"EPSV", nullptr},
    {"EPRT", nullptr},
    {"UTF8", nullptr},
    {"SIZE", nullptr},
    {"MDTM", nullptr},
    {nullptr, authFeature},
    {nullptr, pbszFeature},
    {nullptr, protFeature},
    // Not "REST STREAM": REST 0 is refused (501), which that feature promises to accept.
};

// The words of an OPTS argument: the option's name (upper-cased) and the rest
// after the blanks that follow it.
struct OptsArgument {
    std::string name;
    std::string value;
};

OptsArgument splitOpts(const std::string& params)
{
    const std::string text = trimmed(params);
    const std::size_t blank = text.find_first_of(" \t");
    if (blank == std::string::npos)
        return {upperAscii(text), {}};
    return {upperAscii(text.substr(0, blank)), trimmed(text.substr(blank))};
}

} // namespace

// FEAT: "211-Extensions supported:", one line per feature (each after a
// blank), "211 End". The lines before the last go out here, in order; the
// last is the answer.
void CommandFEAT(TFtpServer& server, TFtpCtrlSocket& client, std::string&, std::string&, std::string& answer)
{
    static constexpr const char* kFirstLine = "211-Extensions supported:";
    static constexpr const char* kEnd = "End";
    client.LastCommand = TFtpCmdType::ftpcFEAT;
    server.SendReply(client, kFirstLine);
    for (const Feature& feature : kFeatures) {
        const std::string text = feature.describe ? feature.describe(server, client) : std::string(feature.text);
        if (!text.empty())
            server.SendReply(client, " " + text);
    }
    answer = reply(kFtpFeatures, kEnd);
}

// OPTS UTF8 ON|OFF and OPTS MLST [facts]. Names are bytes to this server:
// they pass through as the client sends them and as the disk holds them, so
// UTF-8 needs nothing switched on and both settings are accepted as they are.
void CommandOPTS(TFtpServer&, TFtpCtrlSocket& client, std::string&, std::string& params, std::string& answer)
{
    static constexpr const char* kUtf8Set = "UTF8 set to %s.";
    static constexpr const char* kMlstOpts = "MLST OPTS%s";
    static constexpr const char* kNotUnderstood = "Option not understood.";
    client.LastCommand = TFtpCmdType::ftpcOPTS;
    const OptsArgument option = splitOpts(params);
    if (option.name == "UTF8") {
        const std::string value = upperAscii(option.value);
        if (value == "ON" || value == "OFF") {
            answer = reply(kFtpCommandOk, kUtf8Set, {value == "ON" ? "on" : "off"});
            return;
        }
    } else if (option.name == "MLST") {
        if (const std::optional<unsigned> facts = parseMlstFacts(option.value)) {
            client.MlstFacts = *facts;
            const std::string list = mlstFactList(*facts);
            answer = reply(kFtpCommandOk, kMlstOpts, {list.empty() ? list : " " + list});
            return;
        }
    }
    answer = reply(kFtpSyntaxError, kNotUnderstood);
}

} // namespace vesk2::ftpserver
