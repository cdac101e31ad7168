// The status document: its exact text, and the schedule figures it derives.
#include "mouse_jiggler.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using mjtest::StatusDoc;

std::string doc(const char *head, const char *counts_and_times, const char *method) {
    return std::string("{") + head + "," + counts_and_times +
           ",\"last_reset_idle\":-1,\"last_method\":\"" + method +
           "\",\"platform\":\"linux\",\"mechanism\":\"none\",\"version\":\"" +
           mjtest::version_text() + "\"}";
}

TEST(Status, ExactDocumentBeforeAnyStart) {
    ASSERT_EQ(mj_start("[]"), 0);  // a refusal changes nothing in it
    EXPECT_EQ(std::string(mj_status()),
              doc("\"active\":0,\"mode\":\"move\",\"interval_s\":0,\"dx\":0,\"dy\":0,"
                  "\"only_when_idle\":0,\"dry_run\":0",
                  "\"nudges\":0,\"skipped\":0,\"failed\":0,\"idle_s\":-1,"
                  "\"since_last_nudge_s\":-1,\"next_nudge_in_s\":-1,\"running_s\":0",
                  ""));
}

TEST(Status, ExactDocumentRightAfterADefaultStart) {
    ASSERT_EQ(mj_start("{\"dry_run\":true}"), 1);
    // The remaining time is rounded up: 60, not 59.
    EXPECT_EQ(std::string(mj_status()),
              doc("\"active\":1,\"mode\":\"zen\",\"interval_s\":60,\"dx\":1,\"dy\":1,"
                  "\"only_when_idle\":1,\"dry_run\":1",
                  "\"nudges\":0,\"skipped\":0,\"failed\":0,\"idle_s\":-1,"
                  "\"since_last_nudge_s\":-1,\"next_nudge_in_s\":60,\"running_s\":0",
                  ""));
    mj_stop();
}

TEST(Status, ExactDocumentAfterAStoppedRun) {
    ASSERT_EQ(mj_start("{\"dry_run\":true,\"mode\":\"move\",\"dx\":0,\"dy\":0,"
                       "\"only_when_idle\":false,\"interval_s\":1}"),
              1);
    ASSERT_TRUE(mjtest::nudges_reach(1));
    mj_stop();
    StatusDoc s;
    const std::string nudges = std::to_string(s.num("nudges"));
    const long long since = s.num("since_last_nudge_s");
    EXPECT_GE(since, 0);
    EXPECT_EQ(s.text(), doc("\"active\":0,\"mode\":\"move\",\"interval_s\":1,\"dx\":1,\"dy\":0,"
                            "\"only_when_idle\":0,\"dry_run\":1",
                            ("\"nudges\":" + nudges +
                             ",\"skipped\":0,\"failed\":0,\"idle_s\":-1,"
                             "\"since_last_nudge_s\":" +
                             std::to_string(since) + ",\"next_nudge_in_s\":-1,\"running_s\":0")
                                .c_str(),
                            "dry-run"));
}

TEST(Status, ImmediateNudgeAloneShowsOnlyItsOutcome) {
    ASSERT_EQ(mj_nudge_now("{\"dry_run\":true}"), 1);
    const StatusDoc s;
    EXPECT_EQ(s.num("since_last_nudge_s"), -1);
    EXPECT_EQ(s.str("last_method"), "dry-run");
    EXPECT_EQ(s.str("mode"), "move") << "an immediate nudge does not set the run's settings";
}

TEST(Status, SameBufferOnEveryCall) {
    const char *first = mj_status();
    ASSERT_EQ(mj_nudge_now("{\"dry_run\":true}"), 1);
    EXPECT_EQ(mj_status(), first);
}

// Polled through a few intervals, the time to the next nudge stays within
// [0, interval_s], and the running time never runs backwards.
TEST(Status, ScheduleFiguresStayInRange) {
    ASSERT_EQ(mj_start("{\"dry_run\":true,\"interval_s\":1}"), 1);
    const auto t0 = mjtest::Clock::now();
    long long last_running = 0;
    while (mjtest::ms_since(t0) < 2600) {
        const StatusDoc s;
        const long long next = s.num("next_nudge_in_s");
        ASSERT_GE(next, 0) << s.text();
        ASSERT_LE(next, 1) << s.text();
        ASSERT_GE(s.num("running_s"), last_running) << s.text();
        last_running = s.num("running_s");
    }
    EXPECT_GE(last_running, 2);
    mj_stop();
}

}  // namespace
