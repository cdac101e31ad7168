// The worker's schedule: the first nudge one interval after the start, then
// one interval after each nudge, each at most one 250 ms tick late. The upper
// bounds carry generous slack for loaded or sanitized machines; the lower
// bounds are exact, since a nudge may never come early.
#include "mouse_jiggler.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

namespace {

using mjtest::StatusDoc;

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

TEST(Schedule, NoNudgeBeforeTheIntervalHasPassed) {
    ASSERT_EQ(mj_start("{\"dry_run\":true,\"interval_s\":2}"), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(StatusDoc().num("nudges"), 0);
    mj_stop();
}

}  // namespace
