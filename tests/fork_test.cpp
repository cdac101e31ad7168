// A host that forks during a run: the child has no worker, starts Idle with
// the run's record, and can run one of its own; the parent's run goes on.
#include "mouse_jiggler.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#if defined(__SANITIZE_THREAD__)
#define MJ_UNDER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define MJ_UNDER_TSAN 1
#endif
#endif

namespace {

using mjtest::nudges_reach;
using mjtest::StatusDoc;

// Runs `child` in a forked process guarded by an alarm; returns its exit code.
template <class Fn>
int in_child(Fn child) {
    const pid_t pid = fork();
    if (pid == 0) {
        alarm(30);           // a hang shows up as a signal, not a stuck test
        std::exit(child());  // exit, not _exit: the library's unload path runs too
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status)) return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    return WEXITSTATUS(status);
}

class Fork : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(mj_start("{\"dry_run\":true,\"interval_s\":1,\"dx\":9}"), 1);
        ASSERT_TRUE(nudges_reach(1));
    }
    void TearDown() override { mj_stop(); }

    void expect_parent_run_goes_on() {
        const StatusDoc s;
        EXPECT_EQ(s.num("active"), 1);
        EXPECT_TRUE(nudges_reach(s.num("nudges") + 1));
    }
};

TEST_F(Fork, ChildIsIdleWithTheRunsRecord) {
    const int rc = in_child([] {
        const StatusDoc s;
        if (s.num("active") != 0) return 1;
        if (s.num("nudges") < 1 || s.num("dx") != 9 || s.num("interval_s") != 1) return 2;
        if (s.num("next_nudge_in_s") != -1) return 3;
        if (mj_stop() != 1) return 4;
        return 0;
    });
    EXPECT_EQ(rc, 0);
    expect_parent_run_goes_on();
}

TEST_F(Fork, ChildStartsARunOfItsOwn) {
#if defined(MJ_UNDER_TSAN)
    GTEST_SKIP() << "ThreadSanitizer cannot follow threads created after a multi-threaded fork";
#endif
    // The test run sets MJ_TEST_EMULATOR when it runs the programs under
    // qemu-user, which aborts when such a child creates a thread.
    if (std::getenv("MJ_TEST_EMULATOR") != nullptr) {
        GTEST_SKIP() << std::getenv("MJ_TEST_EMULATOR")
                     << " cannot create a thread in a child forked from a multi-threaded process";
    }
    const int rc = in_child([] {
        if (mj_start("{\"dry_run\":true,\"interval_s\":1}") != 1) return 1;
        if (StatusDoc().num("nudges") != 0) return 2;
        if (!nudges_reach(1)) return 3;
        return 0;  // exiting stops and joins the child's own worker
    });
    EXPECT_EQ(rc, 0);
    expect_parent_run_goes_on();
}

TEST_F(Fork, ChildExitsWithoutStopping) {
    EXPECT_EQ(in_child([] { return 0; }), 0);
    expect_parent_run_goes_on();
}

}  // namespace
