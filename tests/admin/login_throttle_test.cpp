// Failed logins per address: the window, the block, the limit of 0, and the
// bounded table, on a clock the test moves by hand.

#include "admin/login_throttle.h"

#include <gtest/gtest.h>

#include <string>

namespace vesk2::admin {
namespace {

using namespace std::chrono_literals;

class LoginThrottleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        settings.LoginFailureLimit = 3;
        settings.LoginFailureWindow = 60;
        settings.LoginBlockTime = 300;
    }
    // `count` failures of `address`; true when the last one blocked it.
    bool fail(const std::string& address, int count = 1)
    {
        bool blocked = false;
        for (int i = 0; i < count; ++i)
            blocked = throttle.recordFailure(address);
        return blocked;
    }

    settings::Settings settings;
    std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
    LoginThrottle throttle{settings, [this] { return now; }};
};

TEST_F(LoginThrottleTest, TheLimitWithinTheWindowBlocksForTheBlockTime)
{
    EXPECT_FALSE(fail("192.0.2.1", 2));
    EXPECT_EQ(throttle.blockedFor("192.0.2.1"), 0) << "below the limit";
    EXPECT_TRUE(fail("192.0.2.1")) << "the third failure blocks";
    EXPECT_EQ(throttle.blockedFor("192.0.2.1"), 300);
    EXPECT_EQ(throttle.blockedFor("192.0.2.2"), 0) << "other addresses are not touched";

    now += 299s + 500ms;
    EXPECT_EQ(throttle.blockedFor("192.0.2.1"), 1) << "seconds left round up";
    now += 500ms;
    EXPECT_EQ(throttle.blockedFor("192.0.2.1"), 0) << "the block ends";
    EXPECT_FALSE(fail("192.0.2.1", 2)) << "and starts a clean slate";
    EXPECT_TRUE(fail("192.0.2.1"));
}

TEST_F(LoginThrottleTest, FailuresOlderThanTheWindowAreForgotten)
{
    struct Case {
        std::chrono::seconds gap; // between the second and the third failure
        bool blocked;
    };
    const Case cases[] = {{59s, true}, {60s, false}, {600s, false}};
    int n = 0;
    for (const Case& c : cases) {
        const std::string address = "198.51.100." + std::to_string(++n);
        fail(address);
        now += 1s;
        fail(address);
        now += c.gap - 1s;
        // The first failure is c.gap old now; the window holds what is younger.
        EXPECT_EQ(fail(address), c.blocked) << c.gap.count();
        EXPECT_EQ(throttle.blockedFor(address) > 0, c.blocked) << c.gap.count();
    }
}

TEST_F(LoginThrottleTest, OptionsApplyAtOnceAndZeroBlocksNobody)
{
    settings.LoginFailureLimit = 0;
    EXPECT_FALSE(fail("203.0.113.9", 50));
    EXPECT_EQ(throttle.blockedFor("203.0.113.9"), 0);
    EXPECT_EQ(throttle.trackedAddresses(), 0u);

    settings.LoginFailureLimit = 1;
    settings.LoginBlockTime = 5;
    EXPECT_TRUE(fail("203.0.113.9"));
    EXPECT_EQ(throttle.blockedFor("203.0.113.9"), 5);
    settings.LoginFailureLimit = 0;
    EXPECT_EQ(throttle.blockedFor("203.0.113.9"), 0) << "switching it off lifts the blocks";
}

TEST_F(LoginThrottleTest, TheTableStaysBoundedAndKeepsItsBlocks)
{
    fail("10.9.9.9", 3);
    ASSERT_GT(throttle.blockedFor("10.9.9.9"), 0);
    for (std::size_t i = 0; i < kMaxTrackedAddresses + 100; ++i) {
        now += 1ms;
        fail("10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256));
    }
    EXPECT_LE(throttle.trackedAddresses(), kMaxTrackedAddresses);
    EXPECT_GT(throttle.blockedFor("10.9.9.9"), 0) << "addresses with single failures go before a block";

    // Everything leaves once its time is up.
    now += 3600s;
    EXPECT_EQ(throttle.blockedFor("10.9.9.9"), 0);
    fail("10.1.1.1");
    fail("10.1.1.2"); // the table is full again: what is over is forgotten
    EXPECT_EQ(throttle.trackedAddresses(), 2u);
}

} // namespace
} // namespace vesk2::admin
