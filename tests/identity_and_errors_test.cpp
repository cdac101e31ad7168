// Identity texts and the error channel, through the public functions. Each
// test runs in a fresh process, so it starts from the load values.
#include "header_texts.h"
#include "mouse_jiggler.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

using mjtest::error_text;
using mjtest::kErrBadMode;
using mjtest::kErrNoInjection;
using mjtest::kErrNotObject;

TEST(IdentityAndErrors, LoadValuesBeforeAnyOtherCall) {
    EXPECT_STREQ(mj_last_error(), "");
    EXPECT_EQ(std::string(mj_version()), mjtest::version_text());
    EXPECT_EQ(mj_idle_ms(), -1);
}

// The version macros, the library's text and the project's version agree.
TEST(IdentityAndErrors, VersionMacrosNameTheLibrarysVersion) {
    EXPECT_STREQ(mj_version(), MJ_PROJECT_VERSION);
    EXPECT_STREQ(MJ_VERSION_STRING, mj_version());
    EXPECT_EQ(mjtest::version_text(), MJ_VERSION_STRING);
    // The number is positional: 1.2.3 would give 1 * 10000 + 2 * 100 + 3 = 10203, so versions
    // compare as plain integers.
    EXPECT_EQ(MJ_VERSION_NUMBER,
              MJ_VERSION_MAJOR * 10000 + MJ_VERSION_MINOR * 100 + MJ_VERSION_PATCH);
    // With a minor of 100, 1.100.0 would give 20000, the same number as 2.0.0.
    static_assert(MJ_VERSION_MINOR < 100 && MJ_VERSION_PATCH < 100,
                  "MJ_VERSION_NUMBER holds two digits for the minor and the patch");
}

TEST(IdentityAndErrors, LastErrorKeepsItsAddressWhileItsTextChanges) {
    const char *before = mj_last_error();
    ASSERT_EQ(mj_nudge_now("[]"), 0);
    // Both sides are char pointers, so this compares addresses; the next check compares text, read
    // through the pointer taken before the failure.
    EXPECT_EQ(mj_last_error(), before);
    EXPECT_EQ(before, error_text(kErrNotObject));
}

struct FailCase {
    // Becomes the test's name suffix, so it must be unique in the list and made of characters
    // GoogleTest accepts in a name.
    const char *name;
    int32_t (*call)(const char *);
    const char *options;
    mjtest::ErrorId message;
};

// GoogleTest finds this by argument lookup and prints the case's name; the options may be null and
// so are not streamed.
void PrintTo(const FailCase &c, std::ostream *os) { *os << c.name; }

class Failures : public ::testing::TestWithParam<FailCase> {};

TEST_P(Failures, ReturnZeroAndExplain) {
    const FailCase &c = GetParam();
    EXPECT_EQ(c.call(c.options), 0);
    EXPECT_EQ(mj_last_error(), error_text(c.message));
}

// The bad-mode rows turn dry_run on, so the mode is their only ground for refusal. "StartNoDryRun"
// is a well-formed object that still fails, because dry_run is off unless asked for.
INSTANTIATE_TEST_SUITE_P(
    Calls, Failures,
    ::testing::Values(
        FailCase{"StartNotObject", mj_start, "dry_run", kErrNotObject},
        FailCase{"NudgeNotObject", mj_nudge_now, "  [", kErrNotObject},
        FailCase{"StartBadMode", mj_start, "{\"mode\":\"Zen\",\"dry_run\":1}", kErrBadMode},
        FailCase{"NudgeBadMode", mj_nudge_now, "{\"mode\":\"\",\"dry_run\":1}", kErrBadMode},
        FailCase{"StartNull", mj_start, nullptr, kErrNoInjection},
        FailCase{"StartEmpty", mj_start, "", kErrNoInjection},
        FailCase{"StartNoDryRun", mj_start, "{\"interval_s\":5}", kErrNoInjection},
        FailCase{"NudgeNull", mj_nudge_now, nullptr, kErrNoInjection},
        FailCase{"NudgeEmpty", mj_nudge_now, "", kErrNoInjection},
        FailCase{"NudgeDryRunOff", mj_nudge_now, "{\"dry_run\":false}", kErrNoInjection}),
    [](const ::testing::TestParamInfo<FailCase> &p) { return std::string(p.param.name); });

TEST(IdentityAndErrors, SuccessfulNudgeKeepsTheLastFailure) {
    // The text has a bad mode and no dry_run; the check below expects the mode's message, so the
    // mode is judged first.
    ASSERT_EQ(mj_nudge_now("{\"mode\":\"walk\"}"), 0);
    ASSERT_EQ(mj_nudge_now("{\"dry_run\":true}"), 1);
    EXPECT_EQ(mj_last_error(), error_text(kErrBadMode));
}

TEST(IdentityAndErrors, SuccessfulStartClearsTheLastFailure) {
    ASSERT_EQ(mj_start(nullptr), 0);
    // Without a text to clear, the final check would pass even if a start left the channel alone.
    ASSERT_STRNE(mj_last_error(), "");
    ASSERT_EQ(mj_start("{\"dry_run\":true}"), 1);
    EXPECT_STREQ(mj_last_error(), "");
    mj_stop();
}

TEST(IdentityAndErrors, StopKeepsTheLastFailure) {
    ASSERT_EQ(mj_start("{\"dry_run\":true}"), 1);
    // The failure has to follow the start, since a successful start empties the text.
    ASSERT_EQ(mj_nudge_now(nullptr), 0);
    EXPECT_EQ(mj_stop(), 1);
    EXPECT_EQ(mj_last_error(), error_text(kErrNoInjection));
}

}  // namespace
