// The immediate nudge: its outcome, what it records, and that it stays out
// of a background run's counters and schedule.
#include "header_texts.h"
#include "mouse_jiggler.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using mjtest::StatusDoc;

using mjtest::error_text;

void expect_no_counts(const StatusDoc &s) {
    EXPECT_EQ(s.num("nudges"), 0) << s.text();
    EXPECT_EQ(s.num("failed"), 0) << s.text();
    EXPECT_EQ(s.num("skipped"), 0) << s.text();
    EXPECT_EQ(s.num("since_last_nudge_s"), -1) << s.text();
}

class NudgeWithoutDryRun : public ::testing::TestWithParam<const char *> {};

TEST_P(NudgeWithoutDryRun, FailsAndRecordsNone) {
    EXPECT_EQ(mj_nudge_now(GetParam()), 0);
    const StatusDoc s;
    EXPECT_EQ(s.str("last_method"), "none");
    expect_no_counts(s);
    EXPECT_EQ(s.num("last_reset_idle"), -1);
    EXPECT_EQ(mj_last_error(), error_text(mjtest::kErrNoInjection));
}

INSTANTIATE_TEST_SUITE_P(Texts, NudgeWithoutDryRun,
                         ::testing::Values(nullptr, "", "{}", "{\"dry_run\":0}"));

class DryRunNudge : public ::testing::TestWithParam<const char *> {};

TEST_P(DryRunNudge, SucceedsAndRecordsDryRun) {
    ASSERT_EQ(mj_nudge_now("{\"mode\":\"sideways\"}"), 0);
    EXPECT_EQ(mj_nudge_now(GetParam()), 1);
    const StatusDoc s;
    EXPECT_EQ(s.str("last_method"), "dry-run");
    EXPECT_EQ(s.num("last_reset_idle"), -1);
    EXPECT_EQ(s.num("active"), 0);
    expect_no_counts(s);
    // A success leaves the error channel as it was.
    EXPECT_EQ(mj_last_error(), error_text(mjtest::kErrBadMode));
}

INSTANTIATE_TEST_SUITE_P(
    Texts, DryRunNudge,
    ::testing::Values("{\"dry_run\":true}", "{\"mode\":\"move\",\"dry_run\":true}",
                      "{\"mode\":\"move\",\"dx\":0,\"dy\":0,\"dry_run\":1}",
                      "{\"interval_s\":0,\"only_when_idle\":0,\"dry_run\":7}"));

TEST(Nudge, RejectedModeLeavesLastMethod) {
    ASSERT_EQ(mj_nudge_now("{\"dry_run\":true}"), 1);
    EXPECT_EQ(mj_nudge_now("{\"mode\":\"MOVE\",\"dry_run\":true}"), 0);
    EXPECT_EQ(StatusDoc().str("last_method"), "dry-run");
}

TEST(Nudge, DoesNotTouchARunningSchedule) {
    ASSERT_EQ(mj_start("{\"dry_run\":true,\"interval_s\":3600}"), 1);
    ASSERT_EQ(mj_nudge_now("{\"dry_run\":true,\"interval_s\":1}"), 1);
    const StatusDoc s;
    EXPECT_EQ(s.num("nudges"), 0);
    EXPECT_EQ(s.num("since_last_nudge_s"), -1);
    EXPECT_EQ(s.num("next_nudge_in_s"), 3600);
    EXPECT_EQ(s.num("interval_s"), 3600);
    mj_stop();
}

class NudgeWellIntoARun : public ::testing::TestWithParam<const char *> {};

// Well after the run's first nudge, when the anchor and "now" are whole
// seconds apart, an immediate nudge (succeeding or failing) leaves the
// schedule where it was. Interval 3 leaves 1.7 s between the sample and the
// run's next nudge, so no counted nudge falls between the two documents.
TEST_P(NudgeWellIntoARun, LeavesTheScheduleWhereItWas) {
    ASSERT_EQ(mj_start("{\"dry_run\":true,\"interval_s\":3}"), 1);
    ASSERT_TRUE(mjtest::nudges_reach(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(1300));
    const StatusDoc before;
    mj_nudge_now(GetParam());
    const StatusDoc after;
    mj_stop();
    ASSERT_EQ(before.num("nudges"), 1) << before.text();
    ASSERT_GE(before.num("since_last_nudge_s"), 1) << before.text();
    EXPECT_EQ(after.num("nudges"), 1) << after.text();
    EXPECT_EQ(after.num("failed"), 0) << after.text();
    // Either unchanged or, if a whole second passed between the two, one on.
    EXPECT_GE(after.num("since_last_nudge_s"), before.num("since_last_nudge_s")) << after.text();
    EXPECT_LE(after.num("next_nudge_in_s"), before.num("next_nudge_in_s")) << after.text();
}

INSTANTIATE_TEST_SUITE_P(Texts, NudgeWellIntoARun,
                         ::testing::Values("{\"dry_run\":true,\"interval_s\":1}", nullptr));

TEST(Nudge, FailureDuringRunIsOverwrittenByTheRunsNextNudge) {
    ASSERT_EQ(mj_start("{\"dry_run\":true,\"interval_s\":1}"), 1);
    ASSERT_EQ(mj_nudge_now(nullptr), 0);
    const StatusDoc after_fail;
    EXPECT_EQ(after_fail.str("last_method"), "none");
    EXPECT_EQ(after_fail.num("failed"), 0);
    ASSERT_TRUE(mjtest::nudges_reach(1));
    EXPECT_EQ(StatusDoc().str("last_method"), "dry-run");
    EXPECT_EQ(mj_last_error(), error_text(mjtest::kErrNoInjection));
    mj_stop();
}

}  // namespace
