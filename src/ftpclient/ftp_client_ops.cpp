// TFtpClient: the operations, each with its request kind, command, OK codes
// and steps.

#include "ftpclient/ftp_client.h"

namespace vesk2::ftpclient {

// ---- single-step operations -------------------------------------------------

void TFtpClient::User()
{
    // Each operation here records its step in m_previousStep before execAsync sends the command.
    if (UserName.empty())
        HandleError(kErrUserNameEmpty);
    m_previousStep = ftsUser;
    std::string command = "USER " + UserName;
    // Through a proxy, the target host travels inside the user name as USER name@host, with
    // HostName added after the @.
    if (m_connectionType == ftpProxy)
        command += "@" + HostName;
    // 331 asks for a password and 230 means logged in without one, so both count as success for
    // this step.
    execAsync(rkUser, command, {kCodeNeedPassword, kCodeLoggedIn}, nullptr);
}

void TFtpClient::Pass()
{
    if (PassWord.empty())
        HandleError(kErrPasswordEmpty);
    m_previousStep = ftsPass;
    execAsync(rkPass, "PASS " + PassWord, {kCodeLoggedIn}, nullptr);
}

void TFtpClient::Pubk()
{
    if (MyPublicKey.empty())
        HandleError(kErrPublicKeyEmpty);
    m_previousStep = ftsPubk;
    // The key, CurrentKeyLength and CurrentKeyBits are joined as they stand, with no separator
    // added. Success is only the 666 reply.
    execAsync(rkPubk, "PUBK " + MyPublicKey + CurrentKeyLength + CurrentKeyBits, {kCodePublicKey}, nullptr);
}

void TFtpClient::Cwd()
{
    if (HostDirName.empty())
        HandleError(kErrHostDirNameEmpty);
    m_previousStep = ftsCwd;
    // Besides 250, the replies 200 and 257 are also taken as a successful directory change.
    execAsync(rkCwd, "CWD " + HostDirName, {200, 250, 257}, nullptr);
}

void TFtpClient::CDup()
{
    m_previousStep = ftsCDup;
    execAsync(rkCDup, "CDUP", {250}, nullptr);
}

void TFtpClient::Pwd()
{
    m_previousStep = ftsPwd;
    execAsync(rkPwd, "PWD", {250, 257}, nullptr);
}

void TFtpClient::Syst()
{
    m_previousStep = ftsSyst;
    execAsync(rkSyst, "SYST", {215}, nullptr);
}

void TFtpClient::Size()
{
    // Unlike the other single steps, SIZE calls checkReady and checkConnected first, as restStep
    // does.
    checkReady();
    checkConnected();
    // This is cleared before sending, so a size left from an earlier SIZE is not read as this
    // file's.
    m_sizeResult = 0;
    m_previousStep = ftsSize;
    execAsync(rkSize, "SIZE " + HostFileName, {213}, nullptr);
}

void TFtpClient::TypeSet()
{
    m_previousStep = ftsType;
    // Binary selects image type I, otherwise ASCII type A. TypeBinary and TypeAscii set the flag
    // and then come here.
    execAsync(rkTypeSet, Binary ? "TYPE I" : "TYPE A", {200}, nullptr);
}

void TFtpClient::TypeBinary()
{
    Binary = true;
    TypeSet();
}

void TFtpClient::TypeAscii()
{
    Binary = false;
    TypeSet();
}

void TFtpClient::Mkd()
{
    m_previousStep = ftsMkd;
    execAsync(rkMkd, "MKD " + HostFileName, {257}, nullptr);
}

void TFtpClient::Rmd()
{
    m_previousStep = ftsRmd;
    execAsync(rkRmd, "RMD " + HostFileName, {250, 257}, nullptr);
}

void TFtpClient::Dele()
{
    m_previousStep = ftsDele;
    execAsync(rkDele, "DELE " + HostFileName, {250, 257}, nullptr);
}

void TFtpClient::RenFrom()
{
    m_previousStep = ftsRenameFrom;
    // A rename takes two commands: RNFR names the old file from HostFileName and expects 350, then
    // RNTO gives the new name.
    execAsync(rkRenFrom, "RNFR " + HostFileName, {350}, nullptr);
}

void TFtpClient::RenTo()
{
    m_previousStep = ftsRenameTo;
    // The new name is taken from LocalFileName, not from HostFileName.
    execAsync(rkRenTo, "RNTO " + LocalFileName, {200, 250, 257}, nullptr);
}

void TFtpClient::Quote()
{
    m_previousStep = ftsQuote;
    // The raw text of LocalFileName goes out as the command itself, with an empty list of OK
    // codes.
    execAsync(rkQuote, LocalFileName, {}, nullptr);
}

void TFtpClient::Feat()
{
    // No step is recorded, and the previous feature set is cleared, so a FEAT that fails leaves no
    // stale features behind.
    m_previousStep = ftsNone;
    m_features.clear();
    execAsync(rkFeat, "FEAT", {kCodeFeatures}, &TFtpClient::featDone);
}

void TFtpClient::featDone()
{
    // A 211 reply is parsed into the feature set. 500 or 502 mean the server lacks FEAT, so the
    // result is reset to success with an empty set. Example: a 502 reply leaves m_features empty,
    // the UTF8 test fails, and the request completes with 0.
    if (m_statusCode == kCodeFeatures) {
        m_features = FtpFeatures::fromReply(m_replyText);
    } else if (m_statusCode == kCodeSyntaxError || m_statusCode == kCodeNotImplemented) {
        // A server without FEAT has none of the extensions: not a failure.
        m_requestResult = 0;
        m_errorMessage.clear();
    }
    // When the server lists UTF8, OPTS UTF8 ON is chained under the same request kind rkFeat after
    // the state goes back to internal ready. The caller then sees a single completion, raised from
    // utf8Done.
    if (m_requestResult == 0 && m_features.has("UTF8")) {
        setState(fcsInternalReady);
        execAsync(rkFeat, "OPTS UTF8 ON", {}, &TFtpClient::utf8Done);
        return;
    }
    triggerRequestDone(m_requestResult);
}

// Names are sent and shown as the server's bytes either way: a refusal
// changes nothing.
void TFtpClient::utf8Done()
{
    m_requestResult = 0;
    m_errorMessage.clear();
    triggerRequestDone(0);
}

void TFtpClient::Rest() { restStep(); }

void TFtpClient::restStep()
{
    checkReady();
    checkConnected();
    // Outside a multi-step sequence, REST opens its own single request under rkRest. Inside one,
    // m_highLevelFlag skips this.
    if (!m_highLevelFlag)
        startSingleRequest(rkRest);
    // For downloads, the resume point becomes the local file's size unless ftpNoAutoResumeAt keeps
    // the caller's ResumeAt. Uploads (rkRestPut, rkRestartTransmit) always keep it. Example: a
    // 1048576-byte partial file sends REST 1048576, while a missing file gives -1 from
    // localFileSize and skips REST.
    if (m_requestType != rkRestPut && m_requestType != rkRestartTransmit && !(Options & ftpNoAutoResumeAt))
        ResumeAt = localFileSize(LocalFileName);
    m_previousStep = ftsRest;
    if (ResumeAt <= 0) {
        // Nothing to resume: no command, and the next step follows at once.
        m_requestDoneFlag = false;
        triggerRequestDone(0);
        return;
    }
    execAsync(rkRest, "REST " + std::to_string(ResumeAt), {}, nullptr);
}

void TFtpClient::PortRequest() { portStep(); }

// ---- multi-step operations --------------------------------------------------

void TFtpClient::Connect() { highLevelAsync(rkConnect, {ftsOpen, ftsUser, ftsPass}); }
// Each multi-step operation hands highLevelAsync a request kind and a TFtpStepSet. The set stores
// only bits, so the order inside the braces does not fix the order in which the steps run.
void TFtpClient::Get() { highLevelAsync(rkGet, {ftsPort, ftsRetrieve}); }
void TFtpClient::Put() { highLevelAsync(rkPut, {ftsPort, ftsStore}); }
void TFtpClient::Append() { highLevelAsync(rkAppend, {ftsPort, ftsAppend}); }
void TFtpClient::Dir() { highLevelAsync(rkDir, {ftsPort, ftsList}); }
void TFtpClient::Ls() { highLevelAsync(rkLs, {ftsPort, ftsNameList}); }
// The Rest variants add ftsRest to the data-connection and transfer steps, and restStep then
// chooses ResumeAt.
void TFtpClient::RestGet() { highLevelAsync(rkRestGet, {ftsPort, ftsRest, ftsRetrieve}); }
void TFtpClient::RestPut() { highLevelAsync(rkRestPut, {ftsPort, ftsRest, ftsStore}); }
void TFtpClient::Ren() { highLevelAsync(rkRen, {ftsRenameFrom, ftsRenameTo}); }

void TFtpClient::Receive()
{
    // The full sessions open, log in, change to HostDirName, set the type, transfer and quit, all
    // within one request.
    highLevelAsync(rkReceive, {ftsOpen, ftsUser, ftsPass, ftsCwd, ftsType, ftsPort, ftsRetrieve, ftsQuit});
}

void TFtpClient::RestartReceive()
{
    highLevelAsync(rkRestartReceive,
                   {ftsOpen, ftsUser, ftsPass, ftsCwd, ftsType, ftsPort, ftsRest, ftsRetrieve, ftsQuit});
}

void TFtpClient::Transmit()
{
    highLevelAsync(rkTransmit, {ftsOpen, ftsUser, ftsPass, ftsCwd, ftsType, ftsPort, ftsStore, ftsQuit});
}

void TFtpClient::RestartTransmit()
{
    highLevelAsync(rkRestartTransmit,
                   {ftsOpen, ftsUser, ftsPass, ftsCwd, ftsType, ftsPort, ftsRest, ftsStore, ftsQuit});
}

void TFtpClient::AppendFile()
{
    // AppendFile reports its completion under rkTransmit, the same kind that Transmit uses.
    highLevelAsync(rkTransmit, {ftsOpen, ftsUser, ftsPass, ftsCwd, ftsType, ftsPort, ftsAppend, ftsQuit});
}

void TFtpClient::Directory()
{
    // Directory and List leave out ftsType, unlike the file transfers.
    highLevelAsync(rkDirectory, {ftsOpen, ftsUser, ftsPass, ftsCwd, ftsPort, ftsList, ftsQuit});
}

void TFtpClient::List()
{
    highLevelAsync(rkList, {ftsOpen, ftsUser, ftsPass, ftsCwd, ftsPort, ftsNameList, ftsQuit});
}

void TFtpClient::SystemInfo() { highLevelAsync(rkSystemInfo, {ftsOpen, ftsUser, ftsPass, ftsSyst, ftsQuit}); }
// FileSize reports rkSize, the same kind as the single-step Size.
void TFtpClient::FileSize() { highLevelAsync(rkSize, {ftsOpen, ftsUser, ftsPass, ftsCwd, ftsSize, ftsQuit}); }
void TFtpClient::MkDir() { highLevelAsync(rkMkDir, {ftsOpen, ftsUser, ftsPass, ftsCwd, ftsMkd, ftsQuit}); }
void TFtpClient::RmDir() { highLevelAsync(rkRmDir, {ftsOpen, ftsUser, ftsPass, ftsCwd, ftsRmd, ftsQuit}); }
void TFtpClient::Delete() { highLevelAsync(rkDelete, {ftsOpen, ftsUser, ftsPass, ftsCwd, ftsDele, ftsQuit}); }

void TFtpClient::Rename()
{
    highLevelAsync(rkRename, {ftsOpen, ftsUser, ftsPass, ftsCwd, ftsRenameFrom, ftsRenameTo, ftsQuit});
}

void TFtpClient::DoQuote() { highLevelAsync(rkDoQuote, {ftsOpen, ftsUser, ftsPass, ftsCwd, ftsQuote, ftsQuit}); }

} // namespace vesk2::ftpclient
