// The worker's schedule: the first nudge one interval after the start, then
// one interval after each nudge, each at most one 250 ms tick late. The upper
// bounds carry generous slack for loaded or sanitized machines; the lower
// bounds are exact, since a nudge may never come early.
//
// The tick itself is read from the worker's own figures, which the thread spy
// gives access to: the deadlines of its timed waits, how often it goes to
// sleep (a voluntary context switch per timed wait) and how much CPU time it
// uses, none of which a loaded machine can make look better than it is.
#include "mouse_jiggler.h"
#include "test_support.h"
#include "thread_spy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace {

using mjtest::StatusDoc;

constexpr long long kTickMs = 250;

TEST(Schedule, OneSecondIntervalNudgesOncePerSecond) {
    constexpr int kNudges = 3;
    constexpr long long kSlackMs = 1500;
    const auto t0 = mjtest::Clock::now();
    ASSERT_EQ(mj_start("{\"dry_run\":true,\"interval_s\":1}"), 1);

    std::vector<long long> seen_ms;  // when the count first reached 1, 2, ...
    while (static_cast<int>(seen_ms.size()) < kNudges && mjtest::ms_since(t0) < 10000) {
        const long long nudges = StatusDoc().num("nudges");
        const long long now = mjtest::ms_since(t0);  // read after the status: never earlier
        ASSERT_LE(nudges * 1000, now) << "nudge " << nudges << " came early";
        while (static_cast<long long>(seen_ms.size()) < nudges) seen_ms.push_back(now);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    mj_stop();
    ASSERT_EQ(static_cast<int>(seen_ms.size()), kNudges);
    for (int k = 0; k < kNudges; ++k) {
        EXPECT_LE(seen_ms[k], (k + 1) * 1250 + kSlackMs) << "nudge " << k + 1 << " came late";
    }
    const StatusDoc s;
    EXPECT_EQ(s.str("last_method"), "dry-run");
    EXPECT_EQ(s.num("failed"), 0);
    EXPECT_EQ(s.num("skipped"), 0);
}

// Every document rendered less than two seconds after the start shows no
// nudge; the time of each is taken after it was rendered, so a late wake-up
// of this thread can only make the check weaker, never wrong.
TEST(Schedule, NoNudgeBeforeTheIntervalHasPassed) {
    const auto t0 = mjtest::Clock::now();
    ASSERT_EQ(mj_start("{\"dry_run\":true,\"interval_s\":2}"), 1);
    long long latest_checked_ms = -1;
    for (;;) {
        const StatusDoc s;
        const long long at_ms = mjtest::ms_since(t0);
        if (at_ms >= 2000) break;
        ASSERT_EQ(s.num("nudges"), 0) << "a nudge " << at_ms << " ms after the start";
        latest_checked_ms = at_ms;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    mj_stop();
    EXPECT_GE(latest_checked_ms, 1000) << "no document was read in the second before the nudge";
}

long long mono_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

// The first nudge comes in the first check past its time, not one later. A
// wait that returned after start + 1 s ends the last pass before a check that
// is past due, so that check (the next pass) nudges before its own wait
// begins; a status document rendered after that wait began must count the
// nudge. Both sides are read on the monotonic clock and only ordered, so load
// can delay the nudge and the readings but never make a sound worker fail.
TEST(Schedule, FirstNudgeComesAtTheFirstCheckPastItsTime) {
    constexpr long long kIntervalNs = 1000000000LL;
    constexpr int kMaxWaits = 64;
    mjtest::spy_clear_waits();
    ASSERT_EQ(mj_start("{\"dry_run\":true,\"interval_s\":1}"), 1);
    const long long started_by_ns = mono_ns();  // no earlier than the library's start time

    long long last_zero_ns = 0;  // when the latest document showing no nudge was asked for
    const auto t0 = mjtest::Clock::now();
    while (mjtest::ms_since(t0) < 10000) {
        const long long asked_ns = mono_ns();
        if (StatusDoc().num("nudges") > 0) break;
        last_zero_ns = asked_ns;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_GT(last_zero_ns, 0) << "no document before the first nudge";

    // The first wait whose pass began after a wait that returned past due.
    mjtest::SpyWait w[kMaxWaits];
    int k = 0;
    const bool seen = mjtest::wait_until(
        [&] {
            const int waits = std::min(mjtest::spy_waits(w, kMaxWaits), kMaxWaits);
            for (k = 1; k < waits; ++k) {
                if (w[k - 1].returned_ns >= started_by_ns + kIntervalNs) return true;
            }
            return false;
        },
        10000);
    mj_stop();
    ASSERT_TRUE(seen) << "no pass began past due";
    EXPECT_LT(last_zero_ns, w[k].called_ns)
        << "a check " << (w[k - 1].returned_ns - started_by_ns) / 1000000
        << " ms after the start made no nudge; a document asked for "
        << (last_zero_ns - w[k].called_ns) / 1000000 << " ms after its wait began showed none";
}

// An idle run (interval one hour) whose worker the spy has seen start.
class IdleRun : public ::testing::Test {
protected:
    void SetUp() override {
        const int started = mjtest::spy_started();
        ASSERT_EQ(mj_start("{\"dry_run\":true,\"interval_s\":3600}"), 1);
        ASSERT_TRUE(mjtest::wait_until([&] { return mjtest::spy_started() > started; }, 5000));
        ASSERT_TRUE(mjtest::spy_newest_worker(&worker_));
        // The first passes of a new thread can be slow under valgrind.
        std::this_thread::sleep_for(std::chrono::milliseconds(2 * kTickMs));
    }
    void TearDown() override { mj_stop(); }

    // Sleeps for a window of about kWindowMs and returns what the worker did
    // in it, with the window's measured length.
    struct Window {
        long long ms;
        long long sleeps;
        long long cpu_ms;
    };
    Window watch() const {
        const long long sleeps0 =
            mjtest::task_status_number(worker_.tid, "voluntary_ctxt_switches");
        const long long cpu0 = mjtest::thread_cpu_ns(worker_.handle);
        const auto t0 = mjtest::Clock::now();
        std::this_thread::sleep_for(std::chrono::milliseconds(kWindowMs));
        const long long sleeps1 =
            mjtest::task_status_number(worker_.tid, "voluntary_ctxt_switches");
        const long long cpu1 = mjtest::thread_cpu_ns(worker_.handle);
        const long long ms = mjtest::ms_since(t0);
        EXPECT_GE(sleeps0, 0);
        EXPECT_GE(cpu0, 0);
        return Window{ms, sleeps1 - sleeps0, (cpu1 - cpu0) / 1000000};
    }

    static constexpr long long kWindowMs = 3000;
    mjtest::SpyWorker worker_{};
};

// The tick, read from the worker's timed waits as the spy sees them: each
// wait's deadline d, and the monotonic clock when the wait was called (a) and
// when it returned (r). A pass of the worker reads the clock (c), waits until
// d = c + tick, and reads the clock again only after that wait has returned.
// So for every wait k after the first, r[k-1] <= c[k] <= a[k], and
//     d[k] - a[k]  <=  tick  <=  d[k] - r[k-1]
// holds exactly, however loaded the machine: load only lengthens the pass
// from r[k-1] to a[k], which widens the pair but moves neither side past the
// tick. The largest left side and the smallest right side over eight waits
// must then lie within a third of 250 ms, so a tick of 167 ms or less, or of
// 333 ms or more, always fails, and a 250 ms tick fails only if each of the
// eight passes takes over 83 ms (a pass takes microseconds, about a
// millisecond under valgrind). A wait that times out must also have reached
// its deadline: the deadlines are on the monotonic clock, as the worker's
// condition variable is.
TEST_F(IdleRun, TickIsAQuarterSecond) {
    constexpr int kWaits = 8;
    constexpr long long kShortestNs = 167 * 1000000LL;  // 250 ms less a third, rounded up
    constexpr long long kLongestNs = 333 * 1000000LL;   // 250 ms and a third, rounded down
    mjtest::spy_clear_waits();
    mjtest::SpyWait w[kWaits];
    ASSERT_TRUE(mjtest::wait_until([&] { return mjtest::spy_waits(w, kWaits) >= kWaits; }, 30000));
    long long lead_ns = w[0].deadline_ns - w[0].called_ns;      // the largest d[k] - a[k]
    long long back_ns = std::numeric_limits<long long>::max();  // the smallest d[k] - r[k-1]
    std::string seen;
    for (int k = 0; k < kWaits; ++k) {
        lead_ns = std::max(lead_ns, w[k].deadline_ns - w[k].called_ns);
        if (k > 0) back_ns = std::min(back_ns, w[k].deadline_ns - w[k - 1].returned_ns);
        if (w[k].rc == ETIMEDOUT) {
            EXPECT_GE(w[k].returned_ns, w[k].deadline_ns) << "wait " << k << " timed out early";
        }
        seen += " [" + std::to_string((w[k].deadline_ns - w[k].called_ns) / 1000) + " us ahead, " +
                std::to_string((w[k].returned_ns - w[k].called_ns) / 1000) + " us long]";
    }
    EXPECT_GT(lead_ns, kShortestNs) << "the tick is at most " << lead_ns / 1000 << " us:" << seen;
    EXPECT_LT(back_ns, kLongestNs) << "the tick is at least " << back_ns / 1000 << " us:" << seen;
}

// The worker sleeps in its waits: a 250 ms tick puts it to sleep about 12
// times in 3 s. The bounds allow an average tick anywhere from 125 to 400 ms,
// so a late wake-up on a loaded machine passes; a wait that returns at once,
// or a tick of 100 ms, does not.
TEST_F(IdleRun, WorkerWakesFourTimesASecond) {
    const Window w = watch();
    EXPECT_GE(w.sleeps, w.ms / 400) << w.sleeps << " timed waits in " << w.ms << " ms";
    EXPECT_LE(w.sleeps, w.ms / 125) << w.sleeps << " timed waits in " << w.ms << " ms";
}

// Between its ticks the worker sleeps: a pass takes microseconds (a
// millisecond or so under valgrind), about 12 passes in the window. A worker
// whose timed wait fails at once spins, and uses a large share of the window.
TEST_F(IdleRun, WorkerSleepsBetweenTicks) {
    const Window w = watch();
    EXPECT_LE(w.cpu_ms, w.ms / 50) << w.cpu_ms << " ms of CPU time in " << w.ms << " ms";
}

// A stop wakes the waiting worker at once rather than at the end of its tick:
// each stop here comes 100 ms into a tick, so a stop that waits for the tick
// takes about 150 ms. The median of several stops is immune to one stall.
TEST(Schedule, StopWakesTheWaitingWorkerAtOnce) {
    constexpr int kRounds = 7;
    std::vector<long long> stop_us;
    for (int i = 0; i < kRounds; ++i) {
        ASSERT_EQ(mj_start("{\"dry_run\":true,\"interval_s\":3600}"), 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(kTickMs * 2 / 5));
        const auto t0 = mjtest::Clock::now();
        ASSERT_EQ(mj_stop(), 1);
        stop_us.push_back(
            std::chrono::duration_cast<std::chrono::microseconds>(mjtest::Clock::now() - t0)
                .count());
    }
    std::sort(stop_us.begin(), stop_us.end());
    EXPECT_LT(stop_us[kRounds / 2], kTickMs * 1000 / 5)
        << "median stop " << stop_us[kRounds / 2] << " us, slowest " << stop_us.back() << " us";
}

}  // namespace
