// Host threads that poll mj_status() without pause, all on one CPU with the
// worker: the schedule must hold all the same, each nudge at most one check
// after the one before, and mj_stop() must return well within a check.
//
// A nudge's time is placed from the pollers' own readings, taken by all of
// them together: the first document that shows it was made before that
// poller's call returned, and the last that does not show it after that
// poller's call began. A single observer would wait in line behind the
// pollers and place each nudge only within a wide window.
//
// Run alone (RUN_SERIAL), and only where the code runs at its own speed:
// not under an emulator, a sanitizer or valgrind.
#include "mouse_jiggler.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr long long kTickMs = 250;
constexpr long long kIntervalMs = 1000;
constexpr int kNudges = 5;
// What the placing of a nudge between two readings may add to a gap: the
// readings of several hundred pollers on one CPU lie far closer together.
constexpr long long kPlacingSlackMs = 100;

long long mono_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// One poller's readings, folded: for each count n, the earliest end of a
// call whose document showed n nudges or more, and the latest start of a
// call whose document showed fewer.
struct Readings {
    long long shown_by[kNudges + 2];
    long long absent_after[kNudges + 2];
    long long polls = 0;
    Readings() {
        std::fill(std::begin(shown_by), std::end(shown_by), LLONG_MAX);
        std::fill(std::begin(absent_after), std::end(absent_after), LLONG_MIN);
    }
    void add(long long began, long long ended, int nudges) {
        for (int n = 0; n <= kNudges + 1; ++n) {
            if (nudges >= n) shown_by[n] = std::min(shown_by[n], ended);
            if (nudges < n) absent_after[n] = std::max(absent_after[n], began);
        }
        ++polls;
    }
};

// The digit of "nudges" at its place in a document of this run, whose
// members before it have fixed widths, or -1. The pollers share the one
// buffer and may rewrite it while another reads: each byte read is one that
// some document of the run put there, and the comma after the digit shows
// the document has that shape.
int nudges_in(const char *doc, size_t at) {
    const char d = __atomic_load_n(doc + at, __ATOMIC_RELAXED);
    const char next = __atomic_load_n(doc + at + 1, __ATOMIC_RELAXED);
    if (d < '0' || d > '9' || next != ',') return -1;
    return d - '0';
}

struct Pollers {
    std::atomic<bool> done{false};
    size_t nudges_at = 0;
    std::vector<Readings> readings;
};

struct PollerArg {
    Pollers *all;
    Readings *mine;
};

void *poll(void *p) {
    const PollerArg a = *static_cast<PollerArg *>(p);
    while (!a.all->done.load(std::memory_order_relaxed)) {
        const long long began = mono_ns();
        const char *doc = mj_status();
        const int n = nudges_in(doc, a.all->nudges_at);
        const long long ended = mono_ns();
        if (n >= 0) a.mine->add(began, ended, n);
    }
    return nullptr;
}

// Pins the calling thread, and so every thread it creates from now on, the
// worker too, to the first CPU it may run on.
bool pin_to_one_cpu() {
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return false;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (!CPU_ISSET(cpu, &allowed)) continue;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        return sched_setaffinity(0, sizeof one, &one) == 0;
    }
    return false;
}

class PinnedPollers : public ::testing::TestWithParam<int> {};

TEST_P(PinnedPollers, KeepTheScheduleAndTheStop) {
    const int count = GetParam();
    ASSERT_TRUE(pin_to_one_cpu());
    Pollers pollers;
    pollers.readings.resize(static_cast<size_t>(count));

    const long long started_before = mono_ns();
    ASSERT_EQ(mj_start("{\"dry_run\":true,\"interval_s\":1}"), 1);
    const std::string first = mj_status();
    pollers.nudges_at = first.find("\"nudges\":") + std::strlen("\"nudges\":");
    ASSERT_EQ(first.compare(pollers.nudges_at, 2, "0,"), 0) << first;

    std::vector<pthread_t> threads(static_cast<size_t>(count));
    std::vector<PollerArg> args(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        args[i] = PollerArg{&pollers, &pollers.readings[i]};
        ASSERT_EQ(pthread_create(&threads[i], nullptr, poll, &args[i]), 0);
    }
    // Past the last due nudge by more than a check, but short of one more.
    std::this_thread::sleep_for(std::chrono::milliseconds(kNudges * kIntervalMs + 600));
    const long long stop_began = mono_ns();
    mj_stop();
    const long long stop_ms = (mono_ns() - stop_began) / 1000000;
    pollers.done.store(true);
    for (pthread_t t : threads) pthread_join(t, nullptr);

    Readings all;
    for (const Readings &r : pollers.readings) {
        for (int n = 0; n <= kNudges + 1; ++n) {
            all.shown_by[n] = std::min(all.shown_by[n], r.shown_by[n]);
            all.absent_after[n] = std::max(all.absent_after[n], r.absent_after[n]);
        }
        all.polls += r.polls;
    }
    ASSERT_GT(all.polls, count) << "the pollers hardly ran";
    // The latest a nudge can have come, from the earliest the one before it
    // can have come (the start, for the first).
    long long earliest_before = started_before;
    std::string gaps;
    for (int n = 1; n <= kNudges; ++n) {
        ASSERT_NE(all.shown_by[n], LLONG_MAX) << "only " << n - 1 << " of " << kNudges
                                              << " nudges came, with " << count << " pollers";
        const long long gap_ms = (all.shown_by[n] - earliest_before) / 1000000;
        EXPECT_LE(gap_ms, kIntervalMs + kTickMs + kPlacingSlackMs)
            << "nudge " << n << " came more than a check late, with " << count << " pollers";
        earliest_before = all.absent_after[n];
        gaps += (gaps.empty() ? "" : ", ") + std::to_string(gap_ms);
    }
    std::printf(
        "%d pollers, %lld polls: nudges at most %s ms after the one before; "
        "mj_stop() %lld ms\n",
        count, all.polls, gaps.c_str(), stop_ms);
    EXPECT_LE(stop_ms, kTickMs / 2)
        << "mj_stop() took " << stop_ms << " ms, with " << count << " pollers";
}

INSTANTIATE_TEST_SUITE_P(Pollers, PinnedPollers, ::testing::Values(64, 256));

}  // namespace
