// Signals and the worker: the worker runs with every signal blocked, so a
// host's handlers always run on the host's own threads, and creating it
// leaves the calling thread's mask as it was. The thread spy reads the
// worker's mask on the worker itself, just before its body begins.
#include "mouse_jiggler.h"
#include "test_support.h"
#include "thread_spy.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <initializer_list>
#include <ostream>
#include <string>

namespace {

std::string describe(const sigset_t &set) {
    std::string out;
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sigismember(&set, sig) == 1) out += std::to_string(sig) + " ";
    }
    return out.empty() ? "(none)" : out;
}

bool same_set(const sigset_t &a, const sigset_t &b) {
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sigismember(&a, sig) != sigismember(&b, sig)) return false;
    }
    return true;
}

sigset_t current_mask() {
    sigset_t set;
    pthread_sigmask(SIG_BLOCK, nullptr, &set);
    return set;
}

void set_mask(std::initializer_list<int> sigs) {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : sigs) sigaddset(&set, sig);
    pthread_sigmask(SIG_SETMASK, &set, nullptr);
}

// What a thread that asks to block every signal ends up blocking: all but
// those the kernel and the C library (or valgrind) keep for themselves.
sigset_t everything_blockable() {
    const sigset_t saved = current_mask();
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, nullptr);
    const sigset_t got = current_mask();
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    return got;
}

TEST(Signals, WorkerBlocksEverySignal) {
    set_mask({});  // nothing for the worker to inherit
    ASSERT_EQ(mj_start("{\"dry_run\":true,\"interval_s\":1}"), 1);
    ASSERT_TRUE(mjtest::wait_until([] { return mjtest::spy_started() >= 1; }, 5000));
    mjtest::SpyWorker worker{};
    ASSERT_TRUE(mjtest::spy_newest_worker(&worker));
    mj_stop();
    const sigset_t want = everything_blockable();
    EXPECT_TRUE(same_set(worker.blocked, want))
        << "worker blocks " << describe(worker.blocked) << "\nwanted " << describe(want);
}

struct StartCase {
    const char *name;
    bool running_before;  // a run is replaced
    bool refuse_thread;   // creating the worker fails
    int32_t want;
};

void PrintTo(const StartCase &c, std::ostream *os) { *os << c.name; }

class CallersMask : public ::testing::TestWithParam<StartCase> {};

// The mask is changed only around the worker's creation, on every path.
TEST_P(CallersMask, IsTheSameAfterTheStart) {
    const StartCase &c = GetParam();
    if (c.running_before) {
        ASSERT_EQ(mj_start("{\"dry_run\":true,\"interval_s\":1}"), 1);
    }
    set_mask({SIGUSR1, SIGTERM});
    const sigset_t before = current_mask();
    mjtest::spy_refuse(c.refuse_thread);
    EXPECT_EQ(mj_start("{\"dry_run\":true,\"interval_s\":2}"), c.want);
    mjtest::spy_refuse(false);
    const sigset_t after = current_mask();
    mj_stop();
    EXPECT_TRUE(same_set(before, after))
        << "before " << describe(before) << "\nafter " << describe(after);
}

INSTANTIATE_TEST_SUITE_P(Starts, CallersMask,
                         ::testing::Values(StartCase{"FirstStart", false, false, 1},
                                           StartCase{"ReplacingStart", true, false, 1},
                                           StartCase{"FailedThreadCreation", false, true, 0}),
                         [](const ::testing::TestParamInfo<StartCase> &p) {
                             return std::string(p.param.name);
                         });

}  // namespace
