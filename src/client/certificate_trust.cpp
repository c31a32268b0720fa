/*
 * Turns what the TLS layer reports into a PeerCertificate, builds the question text for an
 * unverified one, and decides whether the session may go on. decide tries its answers in a fixed
 * order: verified, matching the stored fingerprint, accepted earlier in this run, accept-any, and
 * only then asking the person. Only a "for this session" answer is remembered here, keyed by host
 * and fingerprint. A permanent acceptance is returned as AcceptedPermanently without being
 * recorded by this class.
 */
#include "client/certificate_trust.h"

#include "platform/ui.h"
#include "settings/log_text.h"

#include <iterator>

namespace vesk2::client {

PeerCertificate peerCertificateOf(const net::TlsPeerInfo& info)
{
    PeerCertificate cert;
    cert.fingerprint = info.fingerprint;
    cert.subject = info.subject;
    cert.issuer = info.issuer;
    cert.notBefore = info.notBefore;
    cert.notAfter = info.notAfter;
    // The problem text is chosen in order: "the server showed no certificate" when there is none,
    // "not verified" when the verifier gave no reason, otherwise the verifier's own text. A
    // verified peer keeps an empty problem, which decide reads as Verified.
    if (!info.verified)
        cert.problem = !info.hasCertificate        ? "the server showed no certificate"
                       : info.verifyResult.empty() ? "not verified"
                                                   : info.verifyResult;
    return cert;
}

// Every decision except Rejected counts as trusted, Verified included.
bool trusted(TrustDecision decision) { return decision != TrustDecision::Rejected; }

std::string certificateQuestion(const std::string& host, const PeerCertificate& cert, const std::string& stored)
{
    // Everything here comes from the server: made printable before it is shown.
    const auto shown = [](const std::string& text) { return settings::makePrintable(text); };
    std::string text = "The certificate of " + shown(host) + " cannot be verified";
    text += cert.problem.empty() ? "." : " (" + shown(cert.problem) + ").";
    // The mismatch sentence appears only when a fingerprint was stored before and differs from the
    // one shown now.
    if (!stored.empty() && stored != cert.fingerprint)
        text += "\nIt is NOT the certificate you accepted for this site before (" + stored + ").";
    text += "\n\nSubject: " + shown(cert.subject);
    text += "\nIssuer: " + shown(cert.issuer);
    text += "\nValid from " + shown(cert.notBefore) + " to " + shown(cert.notAfter);
    text += "\nSHA-256 fingerprint: " + shown(cert.fingerprint);
    text += "\n\nDo you trust this certificate?";
    return text;
}

TrustDecision CertificateTrust::decide(const std::string& host, const PeerCertificate& cert,
                                       const std::string& stored, platform::Ui* ui, bool acceptAny)
{
    if (cert.problem.empty())
        return TrustDecision::Verified;
    // An empty fingerprint never matches, even when nothing was stored either.
    if (!cert.fingerprint.empty() && cert.fingerprint == stored)
        return TrustDecision::AcceptedBefore;
    if (m_sessionAccepted.contains({host, cert.fingerprint}))
        return TrustDecision::AcceptedForSession;
    if (acceptAny)
        return TrustDecision::AcceptedForSession;
    // With nobody to ask, or no fingerprint that could be remembered, the certificate is rejected.
    if (ui == nullptr || cert.fingerprint.empty())
        return TrustDecision::Rejected;
    const std::vector<std::string> choices(std::begin(kCertificateChoices), std::end(kCertificateChoices));
    const std::optional<std::size_t> chosen = ui->choose(kCertificateCaption, certificateQuestion(host, cert, stored), choices);
    // The index follows kCertificateChoices. A dismissed dialog (nullopt) or index 2 falls through
    // to Rejected.
    if (chosen == 0u)
        return TrustDecision::AcceptedPermanently;
    if (chosen == 1u) {
        // The key pairs host with fingerprint, so the same certificate shown by another host is
        // asked about again.
        m_sessionAccepted.insert({host, cert.fingerprint});
        return TrustDecision::AcceptedForSession;
    }
    return TrustDecision::Rejected;
}

} // namespace vesk2::client
