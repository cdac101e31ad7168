// A host thread cancelled (deferred, the default) while it is inside the
// library: the call does all its work, the request is kept for the thread's
// next cancellation point, and later calls from other threads go on working.
//
// The program's own pthread_join and pthread_create stand in for the C
// library's, to cancel the thread at set moments of the call and to hold a
// worker that is being joined: on the cancelled thread they mark where it
// is, and a worker of the library whose body has returned waits at a gate
// before it ends. A wedged library shows as a call that does not return
// within a generous bound; the program then ends at once, since its exit
// would wait on the library too.
#include "mouse_jiggler.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>

namespace {

// Far beyond any call's time, even on a loaded machine under valgrind.
constexpr long long kLimitMs = 10000;

constexpr const char kOldRun[] = "{\"dry_run\":true,\"interval_s\":3600,\"dx\":7}";
constexpr const char kNewRun[] = "{\"dry_run\":true,\"interval_s\":1800,\"dx\":9}";

[[noreturn]] void wedged(const std::string &what) {
    ADD_FAILURE() << "the library hung: " << what << " did not end within " << kLimitMs << " ms";
    std::fflush(stdout);
    std::_Exit(1);
}

// A gate that threads wait at with their cancellation held off, so that no
// request takes effect in the test's own waiting.
class Gate {
public:
    explicit Gate(bool open = false) : open_(open) {}

    void set(bool open) {
        std::lock_guard<std::mutex> lock(mu_);
        open_ = open;
        cv_.notify_all();
    }
    void open() { set(true); }

    // False when the gate stayed closed for kLimitMs.
    bool wait() {
        int old = 0;
        pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &old);
        bool opened;
        {
            std::unique_lock<std::mutex> lock(mu_);
            opened =
                cv_.wait_for(lock, std::chrono::milliseconds(kLimitMs), [this] { return open_; });
        }
        pthread_setcancelstate(old, nullptr);
        return opened;
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool open_;
};

// The call the cancelled thread makes, and the moment of the request.
enum class Call { kStopRun, kStartReplacing, kStartNoRun, kStatus, kNudgeNow };
enum class Moment { kBefore, kDuring, kJustAfter, kAnywhere };

// The call's step that the moments refer to: the join of the old worker, or,
// for a start with no run, the creation of the new one.
bool step_is_join(Call c) { return c == Call::kStopRun || c == Call::kStartReplacing; }
bool step_is_create(Call c) { return c == Call::kStartNoRun; }

// What the stand-ins do on the cancelled thread in the round under way.
struct Round {
    Call call = Call::kStopRun;
    Moment moment = Moment::kBefore;
    std::atomic<bool> at_step{false};
    std::atomic<bool> past_step{false};
    Gate cancelled;  // opened once the test has sent the request
    bool step_waits_for_cancel() const { return moment == Moment::kDuring && step_is_create(call); }
};

std::atomic<Round *> g_round{nullptr};
thread_local bool t_cancelled_thread = false;

// While closed, a worker of the library whose body has returned waits here
// before it ends, so that a join of it goes on.
Gate g_worker_end(true);
std::atomic<int> g_workers{0};  // created and not yet ended

void step_begins() {
    Round *r = g_round.load();
    r->at_step.store(true);
    if (r->step_waits_for_cancel() && !r->cancelled.wait()) wedged("the test's cancel");
}

void step_ends() {
    Round *r = g_round.load();
    r->past_step.store(true);
    if (r->moment == Moment::kJustAfter && !r->cancelled.wait()) wedged("the test's cancel");
}

using join_fn = int (*)(pthread_t, void **);
using create_fn = int (*)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);

struct Trampoline {
    void *(*start)(void *);
    void *arg;
};

void *held_worker(void *p) {
    const Trampoline t = *static_cast<Trampoline *>(p);
    delete static_cast<Trampoline *>(p);
    void *result = t.start(t.arg);
    g_worker_end.wait();  // a worker held for kLimitMs ends anyway
    --g_workers;
    return result;
}

// Set while the test creates a thread of its own: every other thread made
// in this program is the library's worker, whether the library is the
// shared object or linked in from the archive.
thread_local bool t_own_thread = false;

int create_own_thread(pthread_t *thread, void *(*start)(void *), void *arg) {
    t_own_thread = true;
    const int rc = pthread_create(thread, nullptr, start, arg);
    t_own_thread = false;
    return rc;
}

}  // namespace

extern "C" int pthread_join(pthread_t thread, void **result) {
    static const auto real = reinterpret_cast<join_fn>(dlsym(RTLD_NEXT, "pthread_join"));
    Round *r = g_round.load();
    const bool hooked = t_cancelled_thread && r != nullptr && step_is_join(r->call);
    if (hooked) step_begins();
    const int rc = real(thread, result);
    if (hooked) step_ends();
    return rc;
}

extern "C" int pthread_create(pthread_t *thread, const pthread_attr_t *attr, void *(*start)(void *),
                              void *arg) {
    static const auto real = reinterpret_cast<create_fn>(dlsym(RTLD_NEXT, "pthread_create"));
    if (t_own_thread) return real(thread, attr, start, arg);
    Round *r = g_round.load();
    const bool hooked = t_cancelled_thread && r != nullptr && step_is_create(r->call);
    if (hooked) step_begins();
    ++g_workers;
    auto *t = new Trampoline{start, arg};
    const int rc = real(thread, attr, held_worker, t);
    if (rc != 0) {
        delete t;
        --g_workers;
    }
    if (hooked) step_ends();
    return rc;
}

namespace {

// The thread that is cancelled: it makes its call once the test lets it,
// then reaches its own cancellation point at once.
struct Target {
    Call call;
    Gate go;
    std::atomic<pid_t> tid{0};
    std::atomic<int> result{-1};
    std::atomic<bool> at_testcancel{false};
};

int make_call(Call c) {
    switch (c) {
        case Call::kStopRun:
            return mj_stop();
        case Call::kStartReplacing:
        case Call::kStartNoRun:
            return mj_start(kNewRun);
        case Call::kStatus:
            return std::strncmp(mj_status(), "{\"active\":1,", 12) == 0 ? 1 : 0;
        case Call::kNudgeNow:
            return mj_nudge_now("{\"dry_run\":true}");
    }
    return -1;
}

void *target_main(void *p) {
    auto *t = static_cast<Target *>(p);
    t_cancelled_thread = true;
    t->tid.store(gettid());
    if (!t->go.wait()) return nullptr;
    t->result.store(make_call(t->call));
    t->at_testcancel.store(true);
    pthread_testcancel();
    return nullptr;
}

// Joins `thread` within kLimitMs; its result in *out.
bool timed_join(pthread_t thread, void **out) {
    timespec deadline{};
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += static_cast<time_t>(kLimitMs / 1000);
    return pthread_timedjoin_np(thread, out, &deadline) == 0;
}

// Runs fn on a thread of its own, bounded by kLimitMs.
void on_another_thread(const char *what, std::function<void()> fn) {
    pthread_t thread;
    auto body = [](void *p) -> void * {
        (*static_cast<std::function<void()> *>(p))();
        return nullptr;
    };
    ASSERT_EQ(create_own_thread(&thread, body, &fn), 0);
    if (!timed_join(thread, nullptr)) wedged(what);
}

// The next stop and start from another thread; they also set up the next
// round: a run going on, or none for a start with no run.
void next_calls_from_another_thread(Call c) {
    int stopped = 0;
    int started = 0;
    on_another_thread("the next mj_stop() and mj_start()", [&] {
        stopped = mj_stop();
        started = mj_start(kOldRun);
        if (c == Call::kStartNoRun) mj_stop();
    });
    EXPECT_EQ(stopped, 1);
    EXPECT_EQ(started, 1) << mj_last_error();
}

// Best effort: waits until the thread sleeps, as it does once the join
// blocks; the request goes out anyway after the bound.
void wait_until_asleep(pid_t tid) {
    const std::string stat = "/proc/self/task/" + std::to_string(tid) + "/stat";
    mjtest::wait_until(
        [&] {
            std::ifstream in(stat);
            std::string line;
            std::getline(in, line);
            const size_t paren = line.rfind(')');
            return paren != std::string::npos && line.size() > paren + 2 && line[paren + 2] == 'S';
        },
        250);
}

template <class Pred>
void wait_for(const char *what, Pred pred) {
    if (!mjtest::wait_until(pred, kLimitMs)) wedged(what);
}

// The call's whole effect, as the status document shows it.
void expect_whole_effect(Call c, int result, int round) {
    const mjtest::StatusDoc s;
    SCOPED_TRACE("round " + std::to_string(round) + ": " + s.text());
    EXPECT_EQ(result, 1);
    switch (c) {
        case Call::kStopRun:
            EXPECT_EQ(s.num("active"), 0);
            EXPECT_EQ(s.num("next_nudge_in_s"), -1);
            EXPECT_EQ(s.num("dx"), 7) << "the stopped run's record";
            EXPECT_EQ(g_workers.load(), 0) << "the worker was not joined";
            break;
        case Call::kStartReplacing:
        case Call::kStartNoRun:
            EXPECT_EQ(s.num("active"), 1);
            EXPECT_EQ(s.num("dx"), 9);
            EXPECT_EQ(s.num("interval_s"), 1800);
            EXPECT_EQ(s.num("nudges"), 0);
            EXPECT_STREQ(mj_last_error(), "");
            EXPECT_EQ(g_workers.load(), 1) << "not exactly the new worker";
            break;
        case Call::kStatus:
            EXPECT_EQ(s.num("active"), 1);
            break;
        case Call::kNudgeNow:
            EXPECT_EQ(s.str("last_method"), "dry-run");
            EXPECT_EQ(s.num("nudges"), 0);
            break;
    }
}

// One round: the request goes out at the round's moment; the thread must
// end cancelled whenever the request came before its pthread_testcancel().
void cancel_once(Call call, Moment moment, int round) {
    Round r;
    r.call = call;
    r.moment = moment;
    g_round.store(&r);
    // The old worker is held for a join at the step, where the request must
    // find the thread blocked or about to block.
    const bool hold_worker =
        step_is_join(call) && moment != Moment::kJustAfter && moment != Moment::kAnywhere;
    g_worker_end.set(!hold_worker);

    Target t;
    t.call = call;
    pthread_t thread;
    ASSERT_EQ(create_own_thread(&thread, target_main, &t), 0);
    bool before_testcancel = true;
    if (moment == Moment::kBefore) {
        pthread_cancel(thread);
        t.go.open();
        if (hold_worker) wait_for("the call's join", [&] { return r.at_step.load(); });
    } else {
        t.go.open();
        if (moment == Moment::kAnywhere) {
            const timespec pause{0, 1000L * (round % 40)};
            nanosleep(&pause, nullptr);
        } else {
            wait_for("the call's step", [&] { return r.at_step.load(); });
        }
        if (moment == Moment::kDuring && hold_worker) wait_until_asleep(t.tid.load());
        if (moment == Moment::kJustAfter) {
            wait_for("the call's step", [&] { return r.past_step.load(); });
        }
        pthread_cancel(thread);
        before_testcancel = !t.at_testcancel.load();
    }
    r.cancelled.open();
    g_worker_end.open();

    void *ended = nullptr;
    if (!timed_join(thread, &ended)) wedged("the cancelled thread");
    g_round.store(nullptr);
    if (before_testcancel) {
        EXPECT_EQ(ended, PTHREAD_CANCELED) << "round " << round << ": the request was lost";
    }
    EXPECT_TRUE(t.at_testcancel.load()) << "round " << round << ": cancelled inside the call";
    expect_whole_effect(call, t.result.load(), round);
}

struct CancelCase {
    Call call;
    Moment moment;
    const char *name;
};

void PrintTo(const CancelCase &c, std::ostream *os) { *os << c.name; }

class CancelledInside : public ::testing::TestWithParam<CancelCase> {};

TEST_P(CancelledInside, CallEndsWholeAndTheRequestIsKept) {
    const CancelCase c = GetParam();
    // At a set moment each round is the same; at random ones they differ.
    const int rounds = c.moment == Moment::kAnywhere ? 60 : 20;
    next_calls_from_another_thread(c.call);
    for (int round = 0; round < rounds && !HasFailure(); ++round) {
        cancel_once(c.call, c.moment, round);
        next_calls_from_another_thread(c.call);
    }
    on_another_thread("the last mj_stop()", [] { mj_stop(); });
}

INSTANTIATE_TEST_SUITE_P(
    Table, CancelledInside,
    ::testing::Values(CancelCase{Call::kStopRun, Moment::kBefore, "StopBeforeTheJoin"},
                      CancelCase{Call::kStopRun, Moment::kDuring, "StopDuringTheJoin"},
                      CancelCase{Call::kStopRun, Moment::kJustAfter, "StopJustAfterTheJoin"},
                      CancelCase{Call::kStopRun, Moment::kAnywhere, "StopAnywhere"},
                      CancelCase{Call::kStartReplacing, Moment::kBefore, "ReplacingBeforeTheJoin"},
                      CancelCase{Call::kStartReplacing, Moment::kDuring, "ReplacingDuringTheJoin"},
                      CancelCase{Call::kStartReplacing, Moment::kJustAfter,
                                 "ReplacingJustAfterTheJoin"},
                      CancelCase{Call::kStartReplacing, Moment::kAnywhere, "ReplacingAnywhere"},
                      CancelCase{Call::kStartNoRun, Moment::kBefore, "StartBeforeTheCreate"},
                      CancelCase{Call::kStartNoRun, Moment::kDuring, "StartDuringTheCreate"},
                      CancelCase{Call::kStartNoRun, Moment::kJustAfter, "StartJustAfterTheCreate"},
                      CancelCase{Call::kStartNoRun, Moment::kAnywhere, "StartAnywhere"},
                      CancelCase{Call::kStatus, Moment::kBefore, "StatusAfterTheRequest"},
                      CancelCase{Call::kNudgeNow, Moment::kBefore, "NudgeAfterTheRequest"}),
    [](const ::testing::TestParamInfo<CancelCase> &param) { return param.param.name; });

// Each call gives the calling thread back the cancelability state it had.
TEST(CancelState, EveryCallLeavesTheCallersStateAsItWas) {
    const struct {
        const char *name;
        std::function<void()> call;
    } calls[] = {
        {"mj_start", [] { mj_start(kOldRun); }},
        {"mj_start replacing", [] { mj_start(kNewRun); }},
        {"mj_status", [] { mj_status(); }},
        {"mj_nudge_now", [] { mj_nudge_now("{\"dry_run\":true}"); }},
        {"mj_stop", [] { mj_stop(); }},
        {"mj_idle_ms", [] { mj_idle_ms(); }},
        {"mj_last_error", [] { mj_last_error(); }},
        {"mj_version", [] { mj_version(); }},
    };
    for (const int state : {PTHREAD_CANCEL_DISABLE, PTHREAD_CANCEL_ENABLE}) {
        for (const auto &c : calls) {
            int before = -1;
            pthread_setcancelstate(state, &before);
            c.call();
            int after = -1;
            pthread_setcancelstate(before, &after);
            EXPECT_EQ(after, state) << c.name << " changed the caller's cancelability state";
        }
    }
}

}  // namespace
