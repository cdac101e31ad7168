// Children made without the fork handlers, during a run: by _Fork(), by a
// bare clone system call and by clone3. None of them runs the library's
// handlers, so each inherits a run marked live whose worker it does not
// have. mj_stop(), mj_start() and the stop at exit must tell that the
// worker is another process's, join nothing and leave the run stopped; the
// parent's run goes on.
#include "mouse_jiggler.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <linux/sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ostream>
#include <string>

namespace {

using mjtest::nudges_reach;
using mjtest::StatusDoc;

pid_t by_fork_without_handlers() { return _Fork(); }

pid_t by_clone() { return static_cast<pid_t>(syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0)); }

pid_t by_clone3() {
    clone_args args{};
    args.exit_signal = SIGCHLD;
    return static_cast<pid_t>(syscall(SYS_clone3, &args, sizeof args));
}

// What the child does first with the inherited run.
enum class Act { Stop, Start, Exit };

struct Case {
    const char *name;
    pid_t (*make)();
    Act act;
};

std::string case_name(const ::testing::TestParamInfo<Case> &info) { return info.param.name; }

std::ostream &operator<<(std::ostream &os, const Case &c) { return os << c.name; }

// The child stops the run: at once, with the run's record kept and the run
// shown stopped from then on; a run of its own works afterwards.
int child_stops(bool may_create_thread) {
    if (mj_stop() != 1) return 10;
    const StatusDoc s;
    if (s.num("active") != 0 || s.num("next_nudge_in_s") != -1) return 11;
    if (s.num("nudges") < 1 || s.num("interval_s") != 1 || s.num("dx") != 9) return 12;
    if (mj_stop() != 1 || StatusDoc().num("active") != 0) return 13;
    if (!may_create_thread) return 0;
    if (mj_start("{\"dry_run\":true,\"interval_s\":1}") != 1) return 14;
    if (!nudges_reach(1)) return 15;
    if (mj_stop() != 1 || StatusDoc().num("active") != 0) return 16;
    return 0;
}

// The child starts a run of its own straight away, which replaces the
// inherited one without waiting for its worker.
int child_starts() {
    if (mj_start("{\"dry_run\":true,\"interval_s\":1}") != 1) return 20;
    const StatusDoc s;
    if (s.num("active") != 1 || s.num("nudges") != 0 || s.num("dx") != 1) return 21;
    if (!nudges_reach(1)) return 22;
    if (mj_stop() != 1) return 23;
    return 0;
}

class ForeignChild : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        ASSERT_EQ(mj_start("{\"dry_run\":true,\"interval_s\":1,\"dx\":9}"), 1);
        ASSERT_TRUE(nudges_reach(1));
    }
    void TearDown() override { mj_stop(); }
};

TEST_P(ForeignChild, StopsWithoutTheParentsWorker) {
    const Case &c = GetParam();
    const std::string thread_limit = mjtest::forked_child_thread_limit();
    if (c.act == Act::Start && !thread_limit.empty()) GTEST_SKIP() << thread_limit;
    const pid_t pid = c.make();
    if (pid == 0) {
        alarm(30);  // a hang shows up as a signal, not a stuck test
        switch (c.act) {
            case Act::Stop:
                _exit(child_stops(thread_limit.empty()));
            case Act::Start:
                _exit(child_starts());
            case Act::Exit:
                std::exit(0);  // exit, not _exit: the stop at exit runs
        }
        _exit(99);
    }
    if (pid < 0 && errno == ENOSYS) GTEST_SKIP() << c.name << ": the system call is not available";
    ASSERT_GT(pid, 0) << "making the child failed, errno " << errno;
    EXPECT_EQ(mjtest::wait_bounded(pid, 20000), 0)
        << "-1: the child hung; from 10: the step of child_stops (10s) or child_starts (20s) "
           "that failed";

    const StatusDoc s;
    EXPECT_EQ(s.num("active"), 1);
    EXPECT_TRUE(nudges_reach(s.num("nudges") + 1)) << "the parent's run stopped";
}

INSTANTIATE_TEST_SUITE_P(Makers, ForeignChild,
                         ::testing::Values(Case{"Fork_Stop", by_fork_without_handlers, Act::Stop},
                                           Case{"Fork_Start", by_fork_without_handlers, Act::Start},
                                           Case{"Fork_Exit", by_fork_without_handlers, Act::Exit},
                                           Case{"Clone_Stop", by_clone, Act::Stop},
                                           Case{"Clone_Start", by_clone, Act::Start},
                                           Case{"Clone_Exit", by_clone, Act::Exit},
                                           Case{"Clone3_Stop", by_clone3, Act::Stop},
                                           Case{"Clone3_Start", by_clone3, Act::Start},
                                           Case{"Clone3_Exit", by_clone3, Act::Exit}),
                         case_name);

}  // namespace
