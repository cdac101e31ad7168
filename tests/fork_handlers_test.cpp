// A host linked with the library that registers fork handlers of its own
// before its first call into it, one handler calling one function of the
// library, then starts a run and forks. The fork must come through in the
// parent and the child, the call must work, and the state in both must be
// whole.
//
// Each case runs in a host process of its own, forked from the test, which
// never calls the library: every host thus registers its handler before its
// own first call, however the cases are run. A hang inside fork() ends the
// host by its alarm; a child that hangs in its handler is killed by the
// host after a bound. The processes write what went wrong to standard error.
#include "mouse_jiggler.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Far beyond what a fork and a call take, even under valgrind.
constexpr unsigned kHostLimitS = 20;
constexpr long long kChildLimitMs = 10000;

constexpr const char kRun[] = "{\"dry_run\":true,\"interval_s\":3600,\"dx\":7}";
constexpr const char kHandlerRun[] = "{\"dry_run\":true,\"interval_s\":1800,\"dx\":9}";

enum class Handler { kPrepare, kParent, kChild };
enum class Call { kStop, kStart, kStatus, kNudgeNow };

const char *handler_name(Handler h) {
    switch (h) {
        case Handler::kPrepare:
            return "Prepare";
        case Handler::kParent:
            return "Parent";
        case Handler::kChild:
            return "Child";
    }
    return "?";
}

const char *call_name(Call c) {
    switch (c) {
        case Call::kStop:
            return "MjStop";
        case Call::kStart:
            return "MjStart";
        case Call::kStatus:
            return "MjStatus";
        case Call::kNudgeNow:
            return "MjNudgeNow";
    }
    return "?";
}

void PrintTo(Handler h, std::ostream *os) { *os << handler_name(h); }
void PrintTo(Call c, std::ostream *os) { *os << call_name(c); }

// The host's case and what its handler saw; a child inherits the values the
// prepare handler left.
Handler g_handler;
Call g_call;
int g_result = -1;
char g_doc[1024] = "";
const char *g_process = "host";
int g_failures = 0;

void host_handler() {
    switch (g_call) {
        case Call::kStop:
            g_result = mj_stop();
            break;
        case Call::kStart:
            g_result = mj_start(kHandlerRun);
            break;
        case Call::kStatus:
            std::snprintf(g_doc, sizeof g_doc, "%s", mj_status());
            g_result = 1;
            break;
        case Call::kNudgeNow:
            g_result = mj_nudge_now("{\"dry_run\":true}");
            break;
    }
}

void check(bool ok, const char *what, const mjtest::StatusDoc &s) {
    if (ok) return;
    ++g_failures;
    std::fprintf(stderr, "%s (%s handler calls %s): %s; status %s\n", g_process,
                 handler_name(g_handler), call_name(g_call), what, s.text().c_str());
    std::fflush(stderr);
}

bool is_child() { return std::strcmp(g_process, "child") == 0; }

// The handler's call took effect in this process: before the fork, or in
// this side's own handler.
bool call_ran_here() {
    if (g_handler == Handler::kPrepare) return true;
    return (g_handler == Handler::kChild) == is_child();
}

// The state each side must show after the fork, then a stop that works.
void check_side() {
    const mjtest::StatusDoc s;
    const bool here = call_ran_here();
    check(!here || g_result == 1, "the handler's call failed", s);
    if (g_call == Call::kStatus && here) {
        // The document the handler got: the run as the handler's side saw it.
        const mjtest::StatusDoc seen{std::string(g_doc)};
        const long long active = g_handler == Handler::kChild ? 0 : 1;
        check(seen.num("active") == active && seen.num("dx") == 7,
              "the handler's status document is not the run's", seen);
    }
    long long active = is_child() ? 0 : 1;
    if (here && g_call == Call::kStop) active = 0;
    if (here && g_call == Call::kStart) active = is_child() ? (g_handler == Handler::kChild) : 1;
    check(s.num("active") == active, "\"active\" is wrong", s);
    const bool started = g_call == Call::kStart && here;
    check(s.num("dx") == (started ? 9 : 7), "the run's record is wrong", s);
    check(s.num("nudges") == 0, "nudges counted", s);
    const bool nudged = g_call == Call::kNudgeNow && here;
    check(s.str("last_method") == (nudged ? "dry-run" : ""), "\"last_method\" is wrong", s);
    check(mj_stop() == 1 && mjtest::StatusDoc().num("active") == 0, "a stop does not stop", s);
}

// The host's exit codes.
enum : int { kHostOk = 0, kHostFailed = 1, kNoRun = 2, kForkFailed = 3, kChildHung = 4 };
constexpr int kChildFailed = 8;  // added to the host's own code

int host_main() {
    pthread_atfork(g_handler == Handler::kPrepare ? host_handler : nullptr,
                   g_handler == Handler::kParent ? host_handler : nullptr,
                   g_handler == Handler::kChild ? host_handler : nullptr);
    if (mj_start(kRun) != 1) return kNoRun;
    const pid_t pid = fork();
    if (pid < 0) return kForkFailed;
    if (pid == 0) {
        g_process = "child";
        check_side();
        _exit(g_failures == 0 ? 0 : 1);
    }
    check_side();
    const int child = mjtest::wait_bounded(pid, kChildLimitMs);
    if (child == -1) {
        std::fprintf(stderr, "child (%s handler calls %s): hung, killed after %lld ms\n",
                     handler_name(g_handler), call_name(g_call), kChildLimitMs);
        return kChildHung;
    }
    return (g_failures == 0 ? kHostOk : kHostFailed) + (child == 0 ? 0 : kChildFailed);
}

std::string describe_host_end(int rc) {
    if (rc == 128 + SIGALRM) return "the host hung in fork() and was ended by its alarm";
    if (rc == -1) return "the host did not end";
    if (rc == kNoRun) return "the host's mj_start() failed";
    if (rc == kForkFailed) return "fork() failed";
    if (rc == kChildHung) return "the child hung in its fork handler";
    return "exit code " + std::to_string(rc) + ": the reasons are on standard error";
}

class HostForkHandler : public ::testing::TestWithParam<std::tuple<Handler, Call>> {};

TEST_P(HostForkHandler, ParentAndChildComeThroughWhole) {
    g_handler = std::get<0>(GetParam());
    g_call = std::get<1>(GetParam());
    const bool child_creates_thread = g_handler == Handler::kChild && g_call == Call::kStart;
    const std::string limit = mjtest::forked_child_thread_limit();
    if (child_creates_thread && !limit.empty()) GTEST_SKIP() << limit;
    const pid_t host = fork();
    ASSERT_GE(host, 0);
    if (host == 0) {
        alarm(kHostLimitS);
        _exit(host_main());
    }
    const int rc = mjtest::wait_bounded(host, (kHostLimitS + 10) * 1000LL);
    EXPECT_EQ(rc, 0) << describe_host_end(rc);
}

INSTANTIATE_TEST_SUITE_P(Table, HostForkHandler,
                         ::testing::Combine(::testing::Values(Handler::kPrepare, Handler::kParent,
                                                              Handler::kChild),
                                            ::testing::Values(Call::kStop, Call::kStart,
                                                              Call::kStatus, Call::kNudgeNow)),
                         [](const ::testing::TestParamInfo<std::tuple<Handler, Call>> &param) {
                             return std::string(handler_name(std::get<0>(param.param))) +
                                    call_name(std::get<1>(param.param));
                         });

}  // namespace
