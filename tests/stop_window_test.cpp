// A stop that comes while the worker is between its last look at the stop
// flag and its timed wait: the worker must see it before it waits, and end
// at once instead of waiting out a tick.
//
// The worker reads the clock only in that window. This program stands in
// for clock_gettime() and holds the worker inside one such read; its stand-in
// for pthread_join() lets the worker go once mj_stop() has set the flag,
// woken the (not yet waiting) worker and begun the join. The thread spy
// counts the timed waits the worker makes after that: none.
#include "mouse_jiggler.h"
#include "test_support.h"
#include "thread_spy.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <pthread.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

enum Hold : int { kOff, kArmed, kHolding, kReleased };
std::atomic<int> g_hold{kOff};
std::atomic<bool> g_released_by_join{false};

// Holds the calling worker until released, for 10 s at most: a test that
// goes wrong fails instead of hanging.
void held_until_released() {
    for (int i = 0; i < 10000 && g_hold.load() != kReleased; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace

using clock_gettime_fn = int (*)(clockid_t, timespec *);
using join_fn = int (*)(pthread_t, void **);

extern "C" int clock_gettime(clockid_t clock, timespec *ts) {
    static const auto real = reinterpret_cast<clock_gettime_fn>(dlsym(RTLD_NEXT, "clock_gettime"));
    int armed = kArmed;
    if (mjtest::spy_in_worker_code() && g_hold.compare_exchange_strong(armed, kHolding)) {
        held_until_released();
    }
    return real(clock, ts);
}

extern "C" int pthread_join(pthread_t thread, void **result) {
    static const auto real = reinterpret_cast<join_fn>(dlsym(RTLD_NEXT, "pthread_join"));
    int holding = kHolding;
    if (g_hold.compare_exchange_strong(holding, kReleased)) g_released_by_join.store(true);
    return real(thread, result);
}

namespace {

TEST(StopWindow, StopBeforeTheWaitEndsTheWorkerAtOnce) {
    ASSERT_EQ(mj_start("{\"dry_run\":true,\"interval_s\":3600}"), 1);
    // A tick or so in: the worker has waited once and goes round its loop.
    ASSERT_TRUE(mjtest::wait_until([] { return mjtest::spy_waits(nullptr, 0) >= 1; }, 5000));
    g_hold.store(kArmed);
    ASSERT_TRUE(mjtest::wait_until([] { return g_hold.load() == kHolding; }, 5000))
        << "the worker read no clock";
    mjtest::spy_clear_waits();

    mj_stop();
    ASSERT_TRUE(g_released_by_join.load()) << "the held worker was let go before the join";
    mjtest::SpyWait waits[4];
    const int n = mjtest::spy_waits(waits, 4);
    EXPECT_EQ(n, 0) << "the stopped worker waited " << n << " time(s) more, the first for "
                    << (n > 0 ? (waits[0].returned_ns - waits[0].called_ns) / 1000000 : 0) << " ms";
    EXPECT_EQ(mjtest::spy_workers(), 0);
}

}  // namespace
