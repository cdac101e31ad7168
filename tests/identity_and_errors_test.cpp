// Identity texts and the error channel, through the public functions. Each
// test runs in a fresh process, so it starts from the load values.
#include "mouse_jiggler.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

constexpr const char *kNotObject = "options must be a JSON object";
constexpr const char *kBadMode = "mode must be \"zen\" or \"move\"";
constexpr const char *kNoInjection =
    "input injection is Windows-only (use dry_run on this platform)";

TEST(IdentityAndErrors, LoadValuesBeforeAnyOtherCall) {
    EXPECT_STREQ(mj_last_error(), "");
    EXPECT_EQ(std::string(mj_version()), mjtest::version_text());
    EXPECT_EQ(mj_idle_ms(), -1);
}

TEST(IdentityAndErrors, LastErrorKeepsItsAddressWhileItsTextChanges) {
    const char *before = mj_last_error();
    ASSERT_EQ(mj_nudge_now("[]"), 0);
    EXPECT_EQ(mj_last_error(), before);
    EXPECT_STREQ(before, kNotObject);
}

struct FailCase {
    const char *name;
    int32_t (*call)(const char *);
    const char *options;
    const char *message;
};

void PrintTo(const FailCase &c, std::ostream *os) { *os << c.name; }

class Failures : public ::testing::TestWithParam<FailCase> {};

TEST_P(Failures, ReturnZeroAndExplain) {
    const FailCase &c = GetParam();
    EXPECT_EQ(c.call(c.options), 0);
    EXPECT_STREQ(mj_last_error(), c.message);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, Failures,
    ::testing::Values(
        FailCase{"StartNotObject", mj_start, "dry_run", kNotObject},
        FailCase{"NudgeNotObject", mj_nudge_now, "  [", kNotObject},
        FailCase{"StartBadMode", mj_start, "{\"mode\":\"Zen\",\"dry_run\":1}", kBadMode},
        FailCase{"NudgeBadMode", mj_nudge_now, "{\"mode\":\"\",\"dry_run\":1}", kBadMode},
        FailCase{"StartNull", mj_start, nullptr, kNoInjection},
        FailCase{"StartEmpty", mj_start, "", kNoInjection},
        FailCase{"StartNoDryRun", mj_start, "{\"interval_s\":5}", kNoInjection},
        FailCase{"NudgeNull", mj_nudge_now, nullptr, kNoInjection},
        FailCase{"NudgeEmpty", mj_nudge_now, "", kNoInjection},
        FailCase{"NudgeDryRunOff", mj_nudge_now, "{\"dry_run\":false}", kNoInjection}),
    [](const ::testing::TestParamInfo<FailCase> &p) { return std::string(p.param.name); });

TEST(IdentityAndErrors, SuccessfulNudgeKeepsTheLastFailure) {
    ASSERT_EQ(mj_nudge_now("{\"mode\":\"walk\"}"), 0);
    ASSERT_EQ(mj_nudge_now("{\"dry_run\":true}"), 1);
    EXPECT_STREQ(mj_last_error(), kBadMode);
}

TEST(IdentityAndErrors, SuccessfulStartClearsTheLastFailure) {
    ASSERT_EQ(mj_start(nullptr), 0);
    ASSERT_STRNE(mj_last_error(), "");
    ASSERT_EQ(mj_start("{\"dry_run\":true}"), 1);
    EXPECT_STREQ(mj_last_error(), "");
    mj_stop();
}

TEST(IdentityAndErrors, StopKeepsTheLastFailure) {
    ASSERT_EQ(mj_start("{\"dry_run\":true}"), 1);
    ASSERT_EQ(mj_nudge_now(nullptr), 0);
    EXPECT_EQ(mj_stop(), 1);
    EXPECT_STREQ(mj_last_error(), kNoInjection);
}

}  // namespace
