// Hosts calling mj_start and mj_stop from several threads at once: the
// library serialises them, so no worker is ever leaked or doubled.
#include "mouse_jiggler.h"
#include "test_support.h"
#include "thread_spy.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using mjtest::StatusDoc;
using mjtest::thread_count;

TEST(Concurrency, RacingStartsAndStopsLeaveAtMostOneWorker) {
    constexpr int kHosts = 6;
    constexpr int kCycles = 40;
    const int baseline = mjtest::baseline_thread_count();

    std::atomic<int> ready{0};
    std::atomic<int> failed_starts{0};
    std::vector<std::thread> hosts;
    for (int h = 0; h < kHosts; ++h) {
        hosts.emplace_back([&, h] {
            ++ready;
            while (ready.load() < kHosts) std::this_thread::yield();
            for (int i = 0; i < kCycles; ++i) {
                if (mj_start("{\"dry_run\":true,\"interval_s\":1}") != 1) ++failed_starts;
                if ((i + h) % 3 == 0) mj_stop();
            }
        });
    }
    for (auto &t : hosts) t.join();

    EXPECT_EQ(failed_starts.load(), 0);
    EXPECT_EQ(mjtest::spy_max_workers(), 1) << "workers overlapped";
    // The last call to finish may have been a start or a stop.
    EXPECT_EQ(mjtest::spy_workers(), StatusDoc().num("active"));
    ASSERT_EQ(mj_stop(), 1);
    EXPECT_EQ(mjtest::spy_workers(), 0);
    EXPECT_TRUE(mjtest::wait_until([&] { return thread_count() == baseline; }, 2000))
        << "a worker thread was not joined";

    const long long nudges = StatusDoc().num("nudges");
    std::this_thread::sleep_for(std::chrono::milliseconds(1300));
    EXPECT_EQ(StatusDoc().num("nudges"), nudges) << "a nudge came after the final stop";
}

}  // namespace
