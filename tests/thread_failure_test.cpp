// A start whose worker thread cannot be created. This program interposes
// pthread_create, which the library then calls instead of the C library's.
#include "mouse_jiggler.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>

namespace {

std::atomic<bool> g_refuse_threads{false};

using create_fn = int (*)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);

}  // namespace

extern "C" int pthread_create(pthread_t *thread, const pthread_attr_t *attr,
                              void *(*start)(void *), void *arg) {
    if (g_refuse_threads.load()) return EAGAIN;
    static const auto real = reinterpret_cast<create_fn>(dlsym(RTLD_NEXT, "pthread_create"));
    return real(thread, attr, start, arg);
}

namespace {

using mjtest::StatusDoc;

TEST(ThreadFailure, StartEndsIdleWithTheNewSettings) {
    const int baseline = mjtest::baseline_thread_count();
    ASSERT_EQ(mj_start("{\"dry_run\":true,\"interval_s\":1}"), 1);
    ASSERT_TRUE(mjtest::wait_until([] { return StatusDoc().num("nudges") >= 1; }, 5000));

    g_refuse_threads = true;
    EXPECT_EQ(mj_start("{\"dry_run\":true,\"interval_s\":7,\"dx\":3}"), 0);
    g_refuse_threads = false;
    EXPECT_STREQ(mj_last_error(), "pthread_create failed");
    EXPECT_EQ(mjtest::thread_count(), baseline) << "the old run was not stopped";
    const StatusDoc s;
    EXPECT_EQ(s.num("active"), 0);
    EXPECT_EQ(s.num("interval_s"), 7);
    EXPECT_EQ(s.num("dx"), 3);
    EXPECT_EQ(s.num("nudges"), 0);
    EXPECT_EQ(s.num("since_last_nudge_s"), -1);
    EXPECT_EQ(s.num("next_nudge_in_s"), -1);
    EXPECT_EQ(s.str("last_method"), "");
    EXPECT_EQ(mj_stop(), 1);

    ASSERT_EQ(mj_start("{\"dry_run\":true,\"interval_s\":1}"), 1);
    EXPECT_STREQ(mj_last_error(), "");
    EXPECT_TRUE(mjtest::wait_until([] { return StatusDoc().num("nudges") >= 1; }, 5000));
    mj_stop();
}

}  // namespace
