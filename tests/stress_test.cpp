// Load on the library from many host threads at once. Each test is bounded
// by a count of iterations, not by time, and takes a few seconds at most.
//
// The texts behind mj_status and mj_last_error are library-owned buffers
// that the next call rewrites, so the pollers here do what the header asks
// of hosts: they copy a text out under a lock of their own.
#include "header_texts.h"
#include "mouse_jiggler.h"
#include "test_support.h"
#include "thread_spy.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using mjtest::StatusDoc;

std::mutex g_status_mu;
std::mutex g_error_mu;

std::string copy_status() {
    std::lock_guard<std::mutex> lock(g_status_mu);
    return mj_status();
}

// A document's members must belong to one moment of the library's state.
std::string status_fault(const StatusDoc &s) {
    const std::string &t = s.text();
    if (t.front() != '{' || t.back() != '}' || t.find('\n') != std::string::npos) return "shape";
    if (s.str("version") != mjtest::version_text() || s.str("platform") != "linux")
        return "identity";
    const std::string method = s.str("last_method");
    if (method != "" && method != "dry-run" && method != "none") return "last_method";
    if (s.num("nudges") < 0 || s.num("failed") != 0 || s.num("skipped") != 0) return "counters";
    if (s.num("nudges") == 0 && s.num("since_last_nudge_s") != -1) return "since_last_nudge_s";
    if (s.num("active") == 0 && (s.num("next_nudge_in_s") != -1 || s.num("running_s") != 0)) {
        return "idle schedule";
    }
    if (s.num("active") == 1 && s.num("next_nudge_in_s") > s.num("interval_s")) return "next_nudge";
    return "";
}

TEST(Stress, PollersBesideStartsAndStops) {
    constexpr int kPollers = 4;
    constexpr int kPolls = 10000;
    constexpr int kCycles = 1000;
    const std::set<std::string> known_errors = {"", mjtest::error_text(mjtest::kErrNotObject),
                                                mjtest::error_text(mjtest::kErrNoInjection)};

    std::atomic<int> faults{0};
    std::atomic<int> nudge_failures{0};
    std::vector<std::thread> threads;
    for (int p = 0; p < kPollers; ++p) {
        threads.emplace_back([&, p] {
            for (int i = 0; i < kPolls; ++i) {
                const StatusDoc s(copy_status());
                if (!status_fault(s).empty()) {
                    ADD_FAILURE() << status_fault(s) << ": " << s.text();
                    ++faults;
                }
                if (mj_nudge_now("{\"dry_run\":true,\"mode\":\"move\"}") != 1) ++nudge_failures;
                std::lock_guard<std::mutex> lock(g_error_mu);
                if (mj_nudge_now((i + p) % 2 == 0 ? "[" : nullptr) != 0) ++nudge_failures;
                if (known_errors.count(mj_last_error()) == 0) ++faults;
            }
        });
    }
    threads.emplace_back([&] {
        for (int i = 0; i < kCycles; ++i) {
            {
                std::lock_guard<std::mutex> lock(g_error_mu);  // a start clears the error text
                ASSERT_EQ(mj_start("{\"dry_run\":true,\"interval_s\":1}"), 1);
            }
            if (i % 2 == 0) mj_stop();
        }
        mj_stop();
    });
    for (auto &t : threads) t.join();
    EXPECT_EQ(faults.load(), 0);
    EXPECT_EQ(nudge_failures.load(), 0);
    EXPECT_EQ(StatusDoc().num("active"), 0);
}

TEST(Stress, ThousandsOfCyclesLeaveNoThreadOrDescriptor) {
    constexpr int kCycles = 3000;
    const int threads_before = mjtest::baseline_thread_count();
    const int fds_before = mjtest::open_descriptor_count();
    for (int i = 0; i < kCycles; ++i) {
        ASSERT_EQ(mj_start("{\"dry_run\":true,\"interval_s\":3600}"), 1);
        if (i % 3 != 0) {
            ASSERT_EQ(mj_stop(), 1);  // the others are replaced by the next start
        }
    }
    ASSERT_EQ(mj_stop(), 1);
    EXPECT_EQ(mjtest::spy_max_workers(), 1);
    EXPECT_EQ(mjtest::spy_workers(), 0);
    // A joined thread can linger in /proc for a moment after its join.
    EXPECT_TRUE(mjtest::wait_until([&] { return mjtest::thread_count() == threads_before; }, 2000))
        << mjtest::thread_count() << " threads, " << threads_before << " before";
    EXPECT_EQ(mjtest::open_descriptor_count(), fds_before);
}

}  // namespace
