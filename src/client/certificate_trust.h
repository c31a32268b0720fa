#pragma once
// CertificateTrust: whether a TLS session may go on with the certificate the
// server showed.
//
// A certificate the system's store verifies is trusted without a question.
// Any other one is shown to the person once, with its fingerprint, subject,
// issuer and dates, to accept for good (the site keeps its fingerprint and
// the question is not asked again while the server shows the same one), for
// this run of the program only, or to reject. Without someone to ask (the
// command line) an unknown certificate is rejected unless the caller said
// to accept any.

#include "net/tls_channel.h"

#include <set>
#include <string>
#include <utility>

namespace vesk2::platform {
class Ui;
}

namespace vesk2::client {

inline constexpr char kCertificateCaption[] = "Unknown Certificate";
inline constexpr const char* kCertificateChoices[] = {"Accept permanently", "Accept for this session", "Reject"};

// What the TLS layer reports of the server's certificate.
struct PeerCertificate {
    std::string fingerprint; // SHA-256, "AB:CD:..."
    std::string subject;
    std::string issuer;
    std::string notBefore;
    std::string notAfter;
    std::string problem; // why the system's store did not verify it; empty when it did
};

// The certificate of a TLS connection as the trust decision sees it; a
// connection without one reads as unverified with no fingerprint (rejected
// unless any certificate is accepted).
PeerCertificate peerCertificateOf(const net::TlsPeerInfo& info);

enum class TrustDecision { Verified, AcceptedBefore, AcceptedForSession, AcceptedPermanently, Rejected };

bool trusted(TrustDecision decision);

// The question's text for `cert`; `stored` is the fingerprint the site
// accepted before (empty when none), named when the server now shows another.
std::string certificateQuestion(const std::string& host, const PeerCertificate& cert, const std::string& stored);

class CertificateTrust {
public:
    // `stored`: the fingerprint the site accepted permanently (empty when none).
    // `ui` may be null (nobody to ask); `acceptAny` trusts every certificate.
    TrustDecision decide(const std::string& host, const PeerCertificate& cert, const std::string& stored,
                         platform::Ui* ui, bool acceptAny = false);

    // Forgets what was accepted for this run only.
    void clearSessionChoices() { m_sessionAccepted.clear(); }

private:
    // (host, fingerprint) pairs accepted for this run.
    std::set<std::pair<std::string, std::string>> m_sessionAccepted;
};

} // namespace vesk2::client
