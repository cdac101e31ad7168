// A start whose worker thread cannot be created: the thread spy linked into
// this program makes pthread_create fail on request.
#include "header_texts.h"
#include "mouse_jiggler.h"
#include "test_support.h"

#include "thread_spy.h"

#include <gtest/gtest.h>

namespace {

using mjtest::StatusDoc;

TEST(ThreadFailure, StartEndsIdleWithTheNewSettings) {
    ASSERT_EQ(mj_start("{\"dry_run\":true,\"interval_s\":1}"), 1);
    ASSERT_TRUE(mjtest::nudges_reach(1));

    // The first run has nudged at least once by now, so the refused start has a live worker to
    // stop and a nonzero count to reset.
    mjtest::spy_refuse(true);
    EXPECT_EQ(mj_start("{\"dry_run\":true,\"interval_s\":7,\"dx\":3}"), 0);
    mjtest::spy_refuse(false);
    EXPECT_EQ(mj_last_error(), mjtest::error_text(mjtest::kErrThreadFailed));
    // The refused creation returns EAGAIN before it is counted, so zero here means the first run's
    // worker body has returned.
    EXPECT_EQ(mjtest::spy_workers(), 0) << "the old run was not stopped";
    const StatusDoc s;
    EXPECT_EQ(s.num("active"), 0);
    EXPECT_EQ(s.num("interval_s"), 7);
    EXPECT_EQ(s.num("dx"), 3);
    EXPECT_EQ(s.num("nudges"), 0);
    EXPECT_EQ(s.num("since_last_nudge_s"), -1);
    EXPECT_EQ(s.num("next_nudge_in_s"), -1);
    EXPECT_EQ(s.str("last_method"), "");
    // Stopping while already idle still reports 1.
    EXPECT_EQ(mj_stop(), 1);

    // The failure must not stick: a later start succeeds, clears the error text and nudges again.
    ASSERT_EQ(mj_start("{\"dry_run\":true,\"interval_s\":1}"), 1);
    EXPECT_STREQ(mj_last_error(), "");
    EXPECT_TRUE(mjtest::nudges_reach(1));
    mj_stop();
}

}  // namespace
