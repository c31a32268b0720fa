#pragma once
// The server's command handlers, shared by the command table and the files
// that hold the handlers by group (login, directory, file, transfer commands).
//
// Every handler has the same shape: it reads the session and the parameters,
// may change the session, the disk (through the server's validate events
// first) and the parameters, and leaves exactly one reply line in `answer`,
// which the dispatcher sends. A multi-line reply (FEAT, MLST) sends its
// earlier lines itself through SendReply, in order, and leaves its last line
// in `answer`. A handler never closes or frees the session itself; closing
// goes through the server's deferred CloseClient.

#include "ftpserver/line_producer.h"

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

namespace vesk2::ftpserver {

class TFtpServer;
class TFtpCtrlSocket;

// Reply codes, each named once.
enum ReplyCode : int {
    kFtpDataOpening = 150,
    kFtpCommandOk = 200,
    kFtpFeatures = 211,
    kFtpAuthAccepted = 234,
    kFtpFileStatus = 213,
    kFtpSystemType = 215,
    kFtpGoodbye = 221,
    kFtpAbortOk = 225,
    kFtpPassiveMode = 227,
    kFtpExtendedPassiveMode = 229,
    kFtpLoggedIn = 230,
    kFtpFileActionOk = 250,
    kFtpPathName = 257,
    kFtpNeedPassword = 331,
    kFtpPendingFurther = 350,
    kFtpFileActionNotTaken = 450,
    kFtpLocalError = 451,
    kFtpNotUnderstood = 500,
    kFtpSyntaxError = 501,
    kFtpBadSequence = 503,
    kFtpParameterNotImplemented = 504,
    kFtpProtectionRefused = 521,
    kFtpProtocolNotSupported = 522,
    kFtpNotLoggedIn = 530,
    kFtpProtectionNotSupported = 536,
    kFtpFileUnavailable = 550,
    kFtpNameNotAllowed = 553,
    kFtpPublicKey = 666,
};

// The reply line: the code, a blank, then `text` with each "%s" or "%d"
// replaced, in order, by the next of `values` (inserted texts are not
// scanned again; a placeholder without a value stays as it is).
std::string reply(ReplyCode code, std::string_view text, std::initializer_list<std::string_view> values = {});

// "500 '<what>': command not understood.", the answer to an unknown command.
std::string notUnderstood(const std::string& what);

// Text without the bytes up to blank (control bytes and blanks) at both ends.
std::string trimmed(std::string_view text);

// Text with the ASCII letters a to z in upper case; every other byte as it is.
std::string upperAscii(std::string text);

// Text with "\" turned into "/" (clients may send either separator).
std::string withSlashes(std::string text);

// The login guard: true when the session is logged in; otherwise the answer
// becomes "530 Please login with USER and PASS." and the command does nothing.
bool requireLogin(TFtpCtrlSocket& client, std::string& answer);

// The guard of the commands that open a data connection: under TlsRequired a
// session without PROT P is answered "521 Data connections must be
// encrypted." and the command does nothing.
bool requireProtectedData(const TFtpServer& server, const TFtpCtrlSocket& client, std::string& answer);

// The path a file command works on: the parameter resolved against the
// current directory ("." and ".." collapsed, never above "/") and mapped
// through the virtual directories when it was absolute.
std::string resolveAndMap(TFtpServer& server, TFtpCtrlSocket& client, const std::string& params);

// A handler as the table calls it.
using CommandHandler = void (*)(TFtpServer& server, TFtpCtrlSocket& client, std::string& keyword,
                                std::string& params, std::string& answer);

// Login and session commands (login_commands.cpp).
void CommandUSER(TFtpServer&, TFtpCtrlSocket&, std::string& keyword, std::string& params, std::string& answer);
void CommandPASS(TFtpServer&, TFtpCtrlSocket&, std::string& keyword, std::string& params, std::string& answer);
void CommandPUBK(TFtpServer&, TFtpCtrlSocket&, std::string& keyword, std::string& params, std::string& answer);
void CommandQUIT(TFtpServer&, TFtpCtrlSocket&, std::string& keyword, std::string& params, std::string& answer);
void CommandNOOP(TFtpServer&, TFtpCtrlSocket&, std::string& keyword, std::string& params, std::string& answer);
void CommandSYST(TFtpServer&, TFtpCtrlSocket&, std::string& keyword, std::string& params, std::string& answer);
void CommandTYPE(TFtpServer&, TFtpCtrlSocket&, std::string& keyword, std::string& params, std::string& answer);
void CommandSTRU(TFtpServer&, TFtpCtrlSocket&, std::string& keyword, std::string& params, std::string& answer);

// Current-directory commands (directory_commands.cpp).
void CommandCWD(TFtpServer&, TFtpCtrlSocket&, std::string& keyword, std::string& params, std::string& answer);
void CommandCDUP(TFtpServer&, TFtpCtrlSocket&, std::string& keyword, std::string& params, std::string& answer);
void CommandPWD(TFtpServer&, TFtpCtrlSocket&, std::string& keyword, std::string& params, std::string& answer);
void CommandXPWD(TFtpServer&, TFtpCtrlSocket&, std::string& keyword, std::string& params, std::string& answer);

// File and directory operations (file_commands.cpp).
void CommandDELE(TFtpServer&, TFtpCtrlSocket&, std::string& keyword, std::string& params, std::string& answer);
void CommandSIZE(TFtpServer&, TFtpCtrlSocket&, std::string& keyword, std::string& params, std::string& answer);
void CommandMDTM(TFtpServer&, TFtpCtrlSocket&, std::string& keyword, std::string& params, std::string& answer);
void CommandRNFR(TFtpServer&, TFtpCtrlSocket&, std::string& keyword, std::string& params, std::string& answer);
void CommandRNTO(TFtpServer&, TFtpCtrlSocket&, std::string& keyword, std::string& params, std::string& answer);
void CommandMKD(TFtpServer&, TFtpCtrlSocket&, std::string& keyword, std::string& params, std::string& answer);
void CommandRMD(TFtpServer&, TFtpCtrlSocket&, std::string& keyword, std::string& params, std::string& answer);
void CommandREST(TFtpServer&, TFtpCtrlSocket&, std::string& keyword, std::string& params, std::string& answer);

// Data-connection commands (transfer_commands.cpp).
void CommandPORT(TFtpServer&, TFtpCtrlSocket&, std::string& keyword, std::string& params, std::string& answer);
void CommandPASV(TFtpServer&, TFtpCtrlSocket&, std::string& keyword, std::string& params, std::string& answer);
void CommandRETR(TFtpServer&, TFtpCtrlSocket&, std::string& keyword, std::string& params, std::string& answer);
void CommandSTOR(TFtpServer&, TFtpCtrlSocket&, std::string& keyword, std::string& params, std::string& answer);
void CommandAPPE(TFtpServer&, TFtpCtrlSocket&, std::string& keyword, std::string& params, std::string& answer);
void CommandLIST(TFtpServer&, TFtpCtrlSocket&, std::string& keyword, std::string& params, std::string& answer);
void CommandNLST(TFtpServer&, TFtpCtrlSocket&, std::string& keyword, std::string& params, std::string& answer);
void CommandABOR(TFtpServer&, TFtpCtrlSocket&, std::string& keyword, std::string& params, std::string& answer);
void CommandEPRT(TFtpServer&, TFtpCtrlSocket&, std::string& keyword, std::string& params, std::string& answer);
void CommandEPSV(TFtpServer&, TFtpCtrlSocket&, std::string& keyword, std::string& params, std::string& answer);

// Feature negotiation (feature_commands.cpp).
void CommandFEAT(TFtpServer&, TFtpCtrlSocket&, std::string& keyword, std::string& params, std::string& answer);
void CommandOPTS(TFtpServer&, TFtpCtrlSocket&, std::string& keyword, std::string& params, std::string& answer);

// FTP over TLS (tls_commands.cpp).
void CommandAUTH(TFtpServer&, TFtpCtrlSocket&, std::string& keyword, std::string& params, std::string& answer);
void CommandPBSZ(TFtpServer&, TFtpCtrlSocket&, std::string& keyword, std::string& params, std::string& answer);
void CommandPROT(TFtpServer&, TFtpCtrlSocket&, std::string& keyword, std::string& params, std::string& answer);

// Machine listings (machine_listing_commands.cpp).
void CommandMLSD(TFtpServer&, TFtpCtrlSocket&, std::string& keyword, std::string& params, std::string& answer);
void CommandMLST(TFtpServer&, TFtpCtrlSocket&, std::string& keyword, std::string& params, std::string& answer);

// ---- listings sent over the data connection --------------------------------------

// What a listing command lists: the producer of its lines, or, when the
// argument cannot be listed, the reply that refuses it.
struct ListingSource {
    std::unique_ptr<LineProducer> producer;
    std::string refusal;
};
// Makes the source of a listing from the argument as OnBuildDirectory left it.
using ListingMaker = std::function<ListingSource(const std::string& argument)>;

// LIST, NLST and MLSD: raises OnBuildDirectory (with `detailed`) for
// `argument`; unless the owner supplied a stream, makes the listing with
// `make`, raises OnAlterDirectory and makes its first lines at once (a listing
// that fails there is refused now rather than after the 150). Then answers
// "150 Opening data connection for directory list." and starts the download;
// any failure answers "451 Failed: %s.".
void startListing(TFtpServer& server, TFtpCtrlSocket& client, std::string argument, bool detailed,
                  const ListingMaker& make, std::string& answer);

// ---- where the transfer commands hand over to the data path --------------------
//
// The transfer commands set up the session's transfer fields (XferName,
// XferPath, XferStream, LastCommand, ...) and their own reply, then call one
// of these. Each throws (any std::exception) when the data connection cannot
// be started; the command then answers its exception reply with the message.
// A transfer may start, and even end, inside the call (a passive connection
// that was already there): the replies it gives then are kept back and follow
// the command's own reply, whichever order they happened in.

// RETR, LIST, NLST: the data connection of a download, passive when PASV
// armed a listener, else active to DataHost:DataPortText.
void prepareDownload(TFtpServer& server, TFtpCtrlSocket& client);
// STOR, APPE: the same for an upload.
void prepareUpload(TFtpServer& server, TFtpCtrlSocket& client);
// PASV: closes DataLink and listens on it on any free port; returns that port.
std::uint16_t listenPassive(TFtpServer& server, TFtpCtrlSocket& client);

// Whether the session may learn of the entry at `path` (a full path): as
// much as listing its directory would tell (OnValidateEntryInfo; allowed
// when the owner does not check).
bool entryInfoAllowed(TFtpServer& server, TFtpCtrlSocket& client, const std::string& path);

} // namespace vesk2::ftpserver
