// Which certificates a TLS session goes on with, and what the person is asked.

#include "client/certificate_trust.h"

#include "support/scripted_ui.h"

#include <gtest/gtest.h>

namespace vesk2::client {
namespace {

// A certificate with the given fingerprint, two CN=localhost names, validity dates and a non-empty
// problem text. A non-empty problem marks it as unverified.
PeerCertificate selfSigned(const std::string& fingerprint = "AA:BB")
{
    return {fingerprint, "CN=localhost", "CN=localhost", "Dec 12 00:00:00 2026 GMT", "Dec 14 00:00:00 2026 GMT",
            "self-signed certificate"};
}

// With an empty problem text the answer is Verified, whether or not there is a UI, and nothing is
// asked.
TEST(CertificateTrust, AVerifiedCertificateIsNeverAskedAbout)
{
    test::ScriptedUi ui;
    CertificateTrust trust;
    PeerCertificate verified = selfSigned();
    verified.problem.clear();
    EXPECT_EQ(trust.decide("h", verified, "", &ui), TrustDecision::Verified);
    EXPECT_EQ(trust.decide("h", verified, "", nullptr), TrustDecision::Verified);
    EXPECT_TRUE(ui.calls().empty());
}

// Answer index 0, 1 or 2, or no answer (the dialog closed), maps to a decision. askedAgain records
// whether the same host and certificate bring the question back within this CertificateTrust. Only
// the session choice is remembered.
TEST(CertificateTrust, TheThreeAnswersAndWhatEachRemembers)
{
    struct Case {
        const char* what;
        std::optional<std::size_t> answer;
        TrustDecision decision;
        bool askedAgain; // the same certificate of the same host, later in this run
    };
    const Case cases[] = {
        {"permanently", 0, TrustDecision::AcceptedPermanently, true}, // the site stores it; the trust does not
        {"for this session", 1, TrustDecision::AcceptedForSession, false},
        {"reject", 2, TrustDecision::Rejected, true},
        {"dialog closed", std::nullopt, TrustDecision::Rejected, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::ScriptedUi ui;
        CertificateTrust trust;
        ui.answerChoose(c.answer);
        EXPECT_EQ(trust.decide("127.0.0.1", selfSigned(), "", &ui), c.decision);
        ASSERT_EQ(ui.callsOf("choose").size(), 1u);
        const test::ScriptedUi::Call call = ui.callsOf("choose")[0];
        EXPECT_EQ(call.caption, kCertificateCaption);
        EXPECT_EQ(call.choices.size(), 3u);
        for (const char* shown : {"127.0.0.1", "self-signed certificate", "CN=localhost", "AA:BB", "Dec 14"})
            EXPECT_NE(call.text.find(shown), std::string::npos) << shown;

        // A reject is queued for the case where a second question is expected. In the session case
        // nothing is queued, and no second question may come.
        if (c.askedAgain)
            ui.answerChoose(2);
        trust.decide("127.0.0.1", selfSigned(), "", &ui);
        EXPECT_EQ(ui.callsOf("choose").size(), c.askedAgain ? 2u : 1u);
        // Every queued answer was used, so no case asked more often than expected.
        EXPECT_TRUE(ui.allAnswered());
    }
}

// A stored fingerprint equal to the certificate's gives AcceptedBefore without a question.
TEST(CertificateTrust, AStoredFingerprintTrustsOnlyThatCertificate)
{
    test::ScriptedUi ui;
    CertificateTrust trust;
    EXPECT_EQ(trust.decide("h", selfSigned("AA:BB"), "AA:BB", &ui), TrustDecision::AcceptedBefore);
    EXPECT_TRUE(ui.calls().empty());

    // Another certificate: asked, and told it is not the one accepted before.
    ui.answerChoose(2);
    // A different certificate with a stored fingerprint is asked about, and the text warns that it
    // is not the accepted one.
    EXPECT_EQ(trust.decide("h", selfSigned("CC:DD"), "AA:BB", &ui), TrustDecision::Rejected);
    ASSERT_EQ(ui.callsOf("choose").size(), 1u);
    EXPECT_NE(ui.callsOf("choose")[0].text.find("NOT the certificate you accepted"), std::string::npos);
}

// With no UI, an unknown certificate is rejected unless the fifth argument is true. A session
// acceptance made earlier counts only for the same host name.
TEST(CertificateTrust, WithNobodyToAskOnlyAcceptAnyLetsAnUnknownCertificateThrough)
{
    CertificateTrust trust;
    EXPECT_EQ(trust.decide("h", selfSigned(), "", nullptr), TrustDecision::Rejected);
    EXPECT_EQ(trust.decide("h", selfSigned(), "", nullptr, true), TrustDecision::AcceptedForSession);
    // A session choice is per host.
    test::ScriptedUi ui;
    ui.answerChoose(1);
    trust.decide("one", selfSigned(), "", &ui);
    EXPECT_EQ(trust.decide("one", selfSigned(), "", nullptr), TrustDecision::AcceptedForSession);
    EXPECT_EQ(trust.decide("two", selfSigned(), "", nullptr), TrustDecision::Rejected);
}

// Control characters from the server's fields are kept out of the question: no escape byte, and no
// carriage return after "evil".
TEST(CertificateTrust, ServerTextIsMadePrintable)
{
    PeerCertificate hostile = selfSigned();
    hostile.subject = "CN=evil\r\n\x1b[31mred";
    const std::string text = certificateQuestion("h", hostile, "");
    EXPECT_EQ(text.find('\x1b'), std::string::npos);
    EXPECT_EQ(text.find("evil\r"), std::string::npos);
}

} // namespace
} // namespace vesk2::client
