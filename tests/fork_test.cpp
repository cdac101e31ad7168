// A host that forks during a run: the child has no worker, starts Idle with
// the run's record, and can run one of its own; the parent's run goes on.
// A host that forks while its other threads are inside the library gets a
// child that can call the library at once.
#include "mouse_jiggler.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>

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
    const std::string limit = mjtest::forked_child_thread_limit();
    if (!limit.empty()) GTEST_SKIP() << limit;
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

// Calls that take both of the library's locks in a child of a multi-threaded
// process; no thread is created, so this holds under ThreadSanitizer too.
int use_the_library_in_child() {
    if (StatusDoc().num("active") != 0) return 1;
    if (mj_start("{\"interval_s\":1}") != 0) return 2;  // refused for want of dry_run
    if (mj_nudge_now("{\"dry_run\":true}") != 1) return 3;
    if (mj_stop() != 1) return 4;
    return 0;
}

// Host threads that keep calling into the library until told to stop. Each
// yields between its calls: a mutex is not fair, and under valgrind, which
// runs one thread at a time, a thread that releases a lock and takes it
// again at once would keep the forking thread's prepare handler from it.
struct BusyHost {
    std::atomic<bool> done{false};
    std::atomic<long> polls{0};
    std::atomic<long> cycles{0};
    std::atomic<long> nudges{0};
};

void *poll_status(void *p) {
    auto *host = static_cast<BusyHost *>(p);
    while (!host->done.load()) {
        mj_status();
        ++host->polls;
        sched_yield();
    }
    return nullptr;
}

void *nudge_now(void *p) {
    auto *host = static_cast<BusyHost *>(p);
    while (!host->done.load()) {
        mj_nudge_now("{\"dry_run\":true}");
        ++host->nudges;
        sched_yield();
    }
    return nullptr;
}

void *start_and_stop(void *p) {
    auto *host = static_cast<BusyHost *>(p);
    while (!host->done.load()) {
        mj_start("{\"dry_run\":true,\"interval_s\":1}");
        mj_stop();
        ++host->cycles;
        sched_yield();
    }
    return nullptr;
}

// One host thread polls the status, another starts and stops runs and a
// third nudges at once, so one of them is inside the library, holding one
// of its locks, most of the time: the status text's lock, the life lock or
// the state lock. The fork handlers must take all three across every fork;
// a child that inherits a lock held by a thread it does not have hangs at
// once. Which lock a fork finds held is left to the threads' pace here;
// fork_held_lock_test holds a thread inside each lock in turn at the fork.
// The host threads are plain POSIX threads: a child inherits no heap block
// of theirs that only they point to.
TEST(ForkBusy, ChildOfAHostInsideTheLibraryDoesNotHang) {
    constexpr int kForks = 40;
    constexpr long long kChildLimitMs = 10000;
    BusyHost host;
    pthread_t poller;
    pthread_t cycler;
    pthread_t nudger;
    ASSERT_EQ(pthread_create(&poller, nullptr, poll_status, &host), 0);
    ASSERT_EQ(pthread_create(&cycler, nullptr, start_and_stop, &host), 0);
    ASSERT_EQ(pthread_create(&nudger, nullptr, nudge_now, &host), 0);
    int hung = 0;
    int failed = 0;
    for (int i = 0; i < kForks && hung == 0; ++i) {
        const long polls_before = host.polls.load();
        const long cycles_before = host.cycles.load();
        const long nudges_before = host.nudges.load();
        // The three threads are at work, not just created.
        const bool busy = mjtest::wait_until(
            [&] {
                return host.polls.load() > polls_before && host.cycles.load() > cycles_before &&
                       host.nudges.load() > nudges_before;
            },
            10000);
        EXPECT_TRUE(busy) << "the host threads stopped making calls";
        if (!busy) break;
        const pid_t pid = fork();
        if (pid == 0) _exit(use_the_library_in_child());
        const int rc = mjtest::wait_bounded(pid, kChildLimitMs);
        if (rc == -1) ++hung;
        if (rc > 0) ++failed;
    }
    host.done.store(true);
    pthread_join(poller, nullptr);
    pthread_join(cycler, nullptr);
    pthread_join(nudger, nullptr);
    mj_stop();
    EXPECT_EQ(hung, 0) << "a child hung at its first call into the library";
    EXPECT_EQ(failed, 0);
}

}  // namespace
