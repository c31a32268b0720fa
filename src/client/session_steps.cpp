// The completion steps of the connect chain: the TLS certificate, SYST, the
// key check, PWD and LIST.

#include "client/session_controller.h"

#include "crypto/key_check.h"
#include "ftpclient/key_check_file.h"
#include "platform/file_system.h"
#include "sites/site_record.h"
#include "sites/site_store.h"

#include <cstdio>

namespace vesk2::client {

void SessionController::SystStep()
{
    const std::string reply = m_client.LastResponse();
    // The second SYST of a key check: the server has switched its side on.
    if (ftpclient::systSaysEncryptionEnabled(reply)) {
        m_client.Pwd();
        return;
    }
    ListingStyle = listingStyleFromSyst(reply);
    m_listStyle = ListingStyle;
    const sites::SiteRecord& site = m_siteManager.CurrentSite();
    if (ListingStyle != lsOwnServer || site.EncryptionKey.empty()) {
        changeToDefaultRemoteDir();
        return;
    }
    // The key check: fetch the server's challenge into our own copy.
    const std::string keyFile = keyCheckFilePath();
    // A copy left by an earlier process of the same number must not pass for
    // this server's answer.
    std::remove(keyFile.c_str());
    m_temporaryFiles.insert(keyFile);
    m_client.LocalFileName = keyFile;
    m_client.HostFileName = crypto::kChallengeRequestName;
    m_client.Binary = true;
    m_client.TypeSetSync();
    m_client.Get();
}

void SessionController::changeToDefaultRemoteDir()
{
    const std::string& remoteDir = m_siteManager.CurrentSite().DefaultRemoteDir;
    m_client.HostDirName = remoteDir.empty() ? std::string(kDefaultRemoteDir) : remoteDir;
    m_client.Cwd();
}

void SessionController::CheckKeyFile()
{
    const std::string path = keyCheckFilePath();
    const sites::SiteRecord& site = m_siteManager.CurrentSite();
    if (!platform::fileExists(path))
        return keyCheckFailed(KeyCheckFailure::notOpened);
    const platform::ReadResult read = platform::readFileHead(path, crypto::kChallengeSize);
    std::remove(path.c_str());
    if (!read.ok())
        return keyCheckFailed(KeyCheckFailure::notOpened);
    if (read.bytes.size() < crypto::kChallengeSize)
        return keyCheckFailed(KeyCheckFailure::notRead);

    ftpclient::TEncryptionState& encryption = m_client.Encryption();
    encryption.SessionKey = crypto::makeSessionKey(site.EncryptionKey);
    if (crypto::verifyKeyChallenge(site.EncryptionKey, read.bytes) != crypto::KeyCheckResult::kcSuccess)
        return keyCheckFailed(KeyCheckFailure::mismatch);

    log(crypto::kMsgEncryptionNegotiated, settings::clGreen);
    log(crypto::usingEncryptionMessage(site.EncryptionKey), settings::clGreen);
    encryption.EncryptionActive = true;
    m_encryptionStatus.showActive(crypto::keyStrengthBits(site.EncryptionKey));
    // Its answer carries " - Encryption ENABLED": the SYST step goes on with PWD.
    m_client.Syst();
}

// A failed check ends the session only when the site makes encryption
// mandatory. Otherwise the session goes on unencrypted: into the site's remote
// directory when no copy arrived at all, else in the directory it is in.
void SessionController::keyCheckFailed(KeyCheckFailure failure)
{
    m_encryptionStatus.showInactive();
    log(crypto::kMsgEncryptionNotNegotiated, settings::clRed);
    m_client.Encryption().EncryptionActive = false;
    if (m_siteManager.CurrentSite().EncryptionMandatory) {
        log(crypto::kMsgEncryptionMandatory, settings::clRed);
        m_client.Quit();
        return;
    }
    log(crypto::kMsgEncryptionNotMandatory, settings::clRed);
    if (failure == KeyCheckFailure::notOpened)
        changeToDefaultRemoteDir();
    else
        m_client.Pwd();
}

void SessionController::PwdStep()
{
    if (m_listing)
        m_listing->remoteDirectoryShown(m_client.DirResult());
    const std::string listingFile = listingFilePath();
    m_temporaryFiles.insert(listingFile);
    m_client.LocalFileName = listingFile;
    m_client.HostFileName.clear();
    m_client.Binary = false;
    m_client.TypeSetSync();
    m_client.Dir();
}

void SessionController::ListStep(int status)
{
    if (m_listing)
        m_listing->listingArrived(m_client.LocalFileName, status);
    SetControlGroup(cgBrowse, true);
}

void SessionController::FtpClient1Certificate(const net::TlsPeerInfo& info, bool& accept)
{
    log(kLogTlsEstablished + info.protocol + " " + info.cipher, settings::clNavy);
    sites::SiteRecord& site = m_siteManager.CurrentSite();
    const PeerCertificate cert = peerCertificateOf(info);
    m_lastTrust = m_trust.decide(m_client.HostName, cert, site.TrustedCertificate, &m_ui, TlsAcceptAny);
    accept = trusted(m_lastTrust);
    if (!accept) {
        log(kLogCertificateRejected + cert.fingerprint, settings::clRed);
        return;
    }
    if (m_lastTrust == TrustDecision::AcceptedPermanently) {
        storeTrustedCertificate(site, cert.fingerprint);
        return;
    }
    if (m_lastTrust != TrustDecision::Verified)
        log(kLogCertificateAccepted + cert.fingerprint, settings::clNavy);
}

// Only TrustedCertificate changes in the stored site: whatever else was
// edited meanwhile stays as it is in the file.
void SessionController::storeTrustedCertificate(sites::SiteRecord& site, const std::string& fingerprint)
{
    site.TrustedCertificate = fingerprint;
    if (m_siteStore) {
        std::optional<sites::SiteRecord> stored = m_siteStore->load(site.Name);
        if (!stored) {
            log("The site " + site.Name + " is not in the site list: the certificate is accepted for this run only",
                settings::clRed);
            return;
        }
        stored->TrustedCertificate = fingerprint;
        if (const std::string error = m_siteStore->save(*stored); !error.empty()) {
            log("The certificate could not be stored: " + error, settings::clRed);
            return;
        }
    }
    log(kLogCertificateStored + fingerprint, settings::clNavy);
}

} // namespace vesk2::client
