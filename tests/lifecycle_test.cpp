// Starting, replacing and stopping a background run.
#include "header_texts.h"
#include "mouse_jiggler.h"
#include "test_support.h"
#include "thread_spy.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace {

using mjtest::nudges_reach;
using mjtest::StatusDoc;

// The defaults are those of the header's options table, "dry_run" aside.
TEST(Lifecycle, DefaultStartReportsDefaultsAndAFreshRun) {
    ASSERT_EQ(mj_start("{\"dry_run\":true}"), 1);
    const StatusDoc s;
    EXPECT_EQ(s.num("active"), 1);
    const auto defaults = mjtest::option_defaults();
    EXPECT_FALSE(defaults.empty()) << mjtest::header_path() << ": no options table";
    for (const auto &d : defaults) {
        // The start above overrides this one default, so it is checked on its own after the loop.
        if (d.first == "dry_run") continue;
        // The table's value is kept as JSON text: a string default still has its quotes, so they
        // are put back around the status value, while a number is compared by its digits.
        const std::string shown = d.second[0] == '"' ? "\"" + s.str(d.first.c_str()) + "\""
                                                     : std::to_string(s.num(d.first.c_str()));
        EXPECT_EQ(shown, d.second) << "option " << d.first << ": " << s.text();
    }
    EXPECT_EQ(s.num("dry_run"), 1);
    EXPECT_EQ(s.num("nudges"), 0);
    // -1 stands for "no nudge yet", which keeps it apart from 0, a nudge less than a second ago.
    EXPECT_EQ(s.num("since_last_nudge_s"), -1);
    EXPECT_EQ(s.num("next_nudge_in_s"), s.num("interval_s"));
    EXPECT_EQ(s.num("running_s"), 0);
    mj_stop();
}

TEST(Lifecycle, SecondStartReplacesTheRun) {
    ASSERT_EQ(mj_start("{\"dry_run\":true,\"interval_s\":1}"), 1);
    // The first run must have counted a nudge, or the zero counters below would prove nothing
    // about a reset.
    ASSERT_TRUE(nudges_reach(1));
    // An interval of an hour keeps the second run from nudging while its document is checked.
    ASSERT_EQ(mj_start("{\"dry_run\":true,\"interval_s\":3600,\"mode\":\"move\",\"dx\":-5}"), 1);
    const StatusDoc s;
    EXPECT_EQ(s.num("active"), 1);
    EXPECT_EQ(s.num("nudges"), 0);
    EXPECT_EQ(s.num("since_last_nudge_s"), -1);
    EXPECT_EQ(s.num("running_s"), 0);
    EXPECT_EQ(s.num("next_nudge_in_s"), 3600);
    EXPECT_EQ(s.str("mode"), "move");
    EXPECT_EQ(s.num("dx"), -5);
    EXPECT_EQ(s.str("last_method"), "");
    EXPECT_EQ(mjtest::spy_workers(), 1);
    // The highest count tells more than the current one: starting the new worker before the old
    // one had ended would have made it 2, even if only one is left now.
    EXPECT_EQ(mjtest::spy_max_workers(), 1) << "the old worker was still running";
    mj_stop();
    EXPECT_EQ(mjtest::spy_workers(), 0);
}

// The parameter is an options text that mj_start must refuse.
class RefusedDuringRun : public ::testing::TestWithParam<const char *> {};

// A refused start leaves the run going with its settings and its counters.
TEST_P(RefusedDuringRun, LeavesTheRunUntouched) {
    ASSERT_EQ(mj_start("{\"dry_run\":true,\"interval_s\":1,\"dy\":3}"), 1);
    ASSERT_TRUE(nudges_reach(1));
    // The run goes on nudging during the test, so later counts are compared with this one as a
    // lower bound.
    const long long before = StatusDoc().num("nudges");
    EXPECT_EQ(mj_start(GetParam()), 0);
    const StatusDoc s;
    EXPECT_EQ(s.num("active"), 1);
    // One of the refused texts asks for an interval of 5, which would show here if a start stored
    // its options before refusing them.
    EXPECT_EQ(s.num("interval_s"), 1);
    EXPECT_EQ(s.num("dy"), 3);
    EXPECT_GE(s.num("nudges"), before);
    EXPECT_EQ(s.str("last_method"), "dry-run");
    // A status that still says active could hide a worker that has ended; one more nudge shows
    // that it is alive.
    EXPECT_TRUE(nudges_reach(before + 1)) << "the run stopped nudging";
    mj_stop();
}

INSTANTIATE_TEST_SUITE_P(Texts, RefusedDuringRun,
                         ::testing::Values(nullptr, "", "{\"interval_s\":5}", "[\"dry_run\"]",
                                           "{\"mode\":\"fast\",\"dry_run\":true}"));

TEST(Lifecycle, StopWithNothingRunningSucceedsEveryTime) {
    EXPECT_EQ(mj_stop(), 1);
    EXPECT_EQ(mj_stop(), 1);
    EXPECT_EQ(StatusDoc().num("active"), 0);
}

TEST(Lifecycle, StopEndsTheRunAndKeepsItsRecord) {
    ASSERT_EQ(mj_start("{\"dry_run\":true,\"interval_s\":1,\"dx\":-7}"), 1);
    ASSERT_TRUE(nudges_reach(1));
    ASSERT_EQ(mj_stop(), 1);
    // Read at once, without polling, because stop must wait for the worker's end before it
    // returns.
    EXPECT_EQ(mjtest::spy_workers(), 0) << "stop returned before the worker ended";
    const StatusDoc s;
    const long long nudges = s.num("nudges");
    EXPECT_GE(nudges, 1);
    EXPECT_EQ(s.num("active"), 0);
    // The schedule fields fall back to their idle values, -1 here and 0 for the running time,
    // while settings and counters stay readable.
    EXPECT_EQ(s.num("next_nudge_in_s"), -1);
    EXPECT_EQ(s.num("running_s"), 0);
    EXPECT_EQ(s.num("interval_s"), 1);
    EXPECT_EQ(s.num("dx"), -7);
    EXPECT_GE(s.num("since_last_nudge_s"), 0);
    EXPECT_EQ(s.str("last_method"), "dry-run");

    // Once stop has returned no counted nudge happens, even when one falls due.
    std::this_thread::sleep_for(std::chrono::milliseconds(1600));
    // The sleep outlasts the interval plus one 250 ms tick, 1250 ms in all, so a worker still
    // alive would have counted another nudge by now.
    const StatusDoc later;
    EXPECT_EQ(later.num("nudges"), nudges);
    EXPECT_GE(later.num("since_last_nudge_s"), 1) << "it keeps growing after a stop";
    EXPECT_EQ(mj_stop(), 1);
}

TEST(Lifecycle, StartAfterStopBeginsAFreshRun) {
    ASSERT_EQ(mj_start("{\"dry_run\":true,\"interval_s\":1}"), 1);
    ASSERT_TRUE(nudges_reach(1));
    mj_stop();
    ASSERT_EQ(mj_start("{\"dry_run\":true,\"interval_s\":1}"), 1);
    // The first nudge comes a full interval after the start, so a count carried over from the old
    // run is the only likely source of a number other than 0 here.
    EXPECT_EQ(StatusDoc().num("nudges"), 0);
    EXPECT_TRUE(nudges_reach(1));
    mj_stop();
}

// A thread's name as top -H and debuggers show it, from /proc.
std::string thread_name(const std::string &task) {
    // The directory is named by the kernel's thread id. If the thread is gone the read fails and
    // the name stays empty, which matches no expected name.
    std::ifstream in("/proc/self/task/" + task + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

// The worker names itself; the thread that started it keeps its own name.
TEST(Lifecycle, WorkerIsNamedMjWorker) {
    // The caller's name is taken before the start, so that a change made by the start can be seen
    // afterwards.
    const std::string caller = std::to_string(gettid());
    const std::string caller_name = thread_name(caller);
    ASSERT_EQ(mj_start("{\"dry_run\":true}"), 1);
    mjtest::SpyWorker w{};
    // The new thread may not have reached the spy when mj_start returns, so its record is polled
    // for up to five seconds.
    ASSERT_TRUE(mjtest::wait_until([&w] { return mjtest::spy_newest_worker(&w); }, 5000));
    const std::string worker = std::to_string(w.tid);
    // The worker sets its name after it has begun to run, so the name is polled too.
    EXPECT_TRUE(mjtest::wait_until([&] { return thread_name(worker) == "mj-worker"; }, 5000))
        << "the worker is named \"" << thread_name(worker) << "\"";
    // Naming the wrong thread, the one calling mj_start, would show up here.
    EXPECT_EQ(thread_name(caller), caller_name);
    mj_stop();
}

}  // namespace
