// The certificate question of a TLS site, through the session controller
// against our own server with TLS on the same loop: asked once, "Accept
// permanently" stores the fingerprint in sites.ini (the next connect, even in
// a new run, asks nothing), "for this session" holds for this run, "Reject"
// ends the session before the login.

#include "client/session_fixture.h"
#include "ftpclient/test_certificate.h"
#include "sites/site_store.h"

#include <gtest/gtest.h>

#include <string>

using namespace vesk2;
using namespace vesk2::client;
using namespace vesk2::client::testing;

namespace {

constexpr std::size_t kAcceptPermanently = 0, kAcceptForSession = 1, kReject = 2;

class CertificateFlowTest : public SessionTest {
protected:
    void SetUp() override
    {
        SessionTest::SetUp();
        cert = test::makeTestCertificate(dir());
        if (!cert)
            GTEST_SKIP() << cert.error;
        startOwnServer({{"user", "pass", ""}});
        auto made = net::TlsContext::forServer(cert.certFile, cert.keyFile);
        ASSERT_TRUE(made) << made.error;
        server->TlsServerContext = made.context;
        siteStore = std::make_unique<sites::SiteStore>(path("client/sites.ini"), path("home"));
        sites::SiteRecord s = site("tls site", ownPort(), "user", "pass");
        s.Security = static_cast<int>(sites::SiteSecurity::TlsExplicit);
        ASSERT_EQ(siteStore->save(s), "");
        renew();
    }

    // A new client and controller (a new run of the program), with the site
    // as the site list holds it.
    void renew()
    {
        renewClient();
        controller->setSiteStore(siteStore.get());
        sites.site = *siteStore->load("tls site");
    }

    void disconnect()
    {
        controller->Disconnect();
        ASSERT_TRUE(waitForEnd()) << clientLogText();
    }

    std::size_t questions() const { return ui.callsOf("choose").size(); }

    test::TestCertificate cert;
    std::unique_ptr<sites::SiteStore> siteStore;
};

} // namespace

TEST_F(CertificateFlowTest, AcceptPermanentlyStoresTheFingerprintAndIsNotAskedAgain)
{
    ui.answerChoose(kAcceptPermanently);
    ASSERT_TRUE(connectAndList()) << clientLogText();
    ASSERT_EQ(questions(), 1u);
    const auto question = ui.callsOf("choose").front();
    EXPECT_EQ(question.caption, kCertificateCaption);
    EXPECT_NE(question.text.find(cert.fingerprint), std::string::npos) << question.text;
    EXPECT_NE(question.text.find("self-signed"), std::string::npos) << question.text;
    EXPECT_EQ(siteStore->load("tls site")->TrustedCertificate, cert.fingerprint);
    EXPECT_TRUE(client->TlsActive());
    EXPECT_TRUE(loggedStart(kLogTlsEstablished + std::string("TLSv1."))) << clientLogText();
    EXPECT_TRUE(logged(kLogCertificateStored + cert.fingerprint)) << clientLogText();
    EXPECT_EQ(controller->LastTrustDecision(), TrustDecision::AcceptedPermanently);
    disconnect();

    // A new run: the stored fingerprint is enough.
    renew();
    ASSERT_TRUE(connectAndList(2)) << clientLogText();
    EXPECT_EQ(questions(), 1u);
    EXPECT_EQ(controller->LastTrustDecision(), TrustDecision::AcceptedBefore);
    disconnect();
}

TEST_F(CertificateFlowTest, AcceptForThisSessionHoldsForThisRunOnly)
{
    ui.answerChoose(kAcceptForSession);
    ASSERT_TRUE(connectAndList()) << clientLogText();
    EXPECT_EQ(questions(), 1u);
    EXPECT_EQ(siteStore->load("tls site")->TrustedCertificate, "");
    EXPECT_TRUE(logged(kLogCertificateAccepted + cert.fingerprint)) << clientLogText();
    disconnect();

    // Same run: no question.
    ASSERT_TRUE(connectAndList(2)) << clientLogText();
    EXPECT_EQ(questions(), 1u);
    disconnect();

    // A new run asks again; a rejection ends the session before the login.
    renew();
    ui.answerChoose(kReject);
    ASSERT_TRUE(controller->QuickConnect());
    ASSERT_TRUE(waitForEnd()) << clientLogText();
    EXPECT_EQ(questions(), 2u);
    EXPECT_EQ(listing.listings.size(), 2u);
    EXPECT_TRUE(logged(kLogCertificateRejected + cert.fingerprint)) << clientLogText();
    EXPECT_TRUE(logged(ftpclient::kMsgCertificateRejected)) << clientLogText();
    EXPECT_FALSE(loggedStart("SEND -> USER", clientLog.lines().size() - 6)) << clientLogText();
    EXPECT_EQ(siteStore->load("tls site")->TrustedCertificate, "");
}

// A plain site sends nothing of TLS; a site that wants TLS from a server
// without it fails with the reason.
TEST_F(CertificateFlowTest, PlainSiteAndServerWithoutTls)
{
    sites.site.Security = static_cast<int>(sites::SiteSecurity::Plain);
    ASSERT_TRUE(connectAndList()) << clientLogText();
    EXPECT_FALSE(loggedStart("SEND -> AUTH")) << clientLogText();
    EXPECT_FALSE(client->TlsActive());
    EXPECT_EQ(questions(), 0u);
    disconnect();

    server->TlsServerContext.reset();
    sites.site.Security = static_cast<int>(sites::SiteSecurity::TlsExplicit);
    ASSERT_TRUE(controller->QuickConnect());
    ASSERT_TRUE(waitForEnd()) << clientLogText();
    EXPECT_TRUE(loggedStart("The server does not offer TLS (AUTH TLS: ")) << clientLogText();
    EXPECT_EQ(questions(), 0u);

    sites.site.Security = static_cast<int>(sites::SiteSecurity::TlsIfAvailable);
    ASSERT_TRUE(connectAndList(2)) << clientLogText();
    EXPECT_FALSE(client->TlsActive());
    disconnect();
}
