// A fork that lands while another host thread is inside one of the
// library's locks: the prepare handler must wait for that lock and hold it
// across the fork, or the child inherits it held by a thread it does not
// have and hangs at its first call that takes it.
//
// This program stands in for pthread_mutex_lock(). A host thread armed for
// it is held right after the first lock its call takes, which is the lock
// of the case: mj_nudge_now takes the state lock alone, mj_status the
// status text's lock first, mj_stop the life lock first. The stand-in lets
// the thread go when the forking thread, inside fork(), asks for that same
// lock, as a prepare handler that takes it does; a fork that does not ask
// goes ahead with the lock held, and the thread is let go once fork()
// returns. Nothing rests on timing: the bounds only turn a hang into a
// failure.
#include "mouse_jiggler.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

enum Hold : int { kOff, kArmed, kHolding, kReleased };
std::atomic<int> g_hold{kOff};
std::atomic<pthread_mutex_t *> g_held{nullptr};
std::atomic<bool> g_released_by_fork{false};

// Set on the host thread to hold, until its first lock.
thread_local bool t_hold_at_first_lock = false;
// Set on the test's thread across its fork().
thread_local bool t_forking = false;

using lock_fn = int (*)(pthread_mutex_t *);
// Constant-initialised, not a function's static: a C++ runtime may take a
// mutex to guard a static's initialisation, which would come back here.
std::atomic<lock_fn> g_real_lock{nullptr};

// Holds the calling thread until released, for 10 s at most: a test that
// goes wrong fails instead of hanging.
void held_until_released() {
    for (int i = 0; i < 10000 && g_hold.load() != kReleased; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace

extern "C" int pthread_mutex_lock(pthread_mutex_t *mutex) noexcept {
    lock_fn real = g_real_lock.load();
    if (real == nullptr) {
        real = reinterpret_cast<lock_fn>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
        g_real_lock.store(real);
    }
    if (t_forking && mutex == g_held.load()) {
        int holding = kHolding;
        if (g_hold.compare_exchange_strong(holding, kReleased)) g_released_by_fork.store(true);
    }
    const int rc = real(mutex);
    if (t_hold_at_first_lock) {
        t_hold_at_first_lock = false;
        int armed = kArmed;
        g_held.store(mutex);
        if (g_hold.compare_exchange_strong(armed, kHolding)) held_until_released();
    }
    return rc;
}

namespace {

// Calls that take each of the library's locks in the child; no thread is
// created, so this holds under ThreadSanitizer too.
int use_the_library_in_child() {
    if (mjtest::StatusDoc().num("active") != 0) return 1;
    if (mj_start("{\"interval_s\":1}") != 0) return 2;  // refused for want of dry_run
    if (mj_nudge_now("{\"dry_run\":true}") != 1) return 3;
    if (mj_stop() != 1) return 4;
    return 0;
}

struct HeldLock {
    const char *lock;
    const char *call;
    void (*make_call)();
};

const HeldLock kCases[] = {
    {"the state lock", "mj_nudge_now", [] { mj_nudge_now("{\"dry_run\":true}"); }},
    {"the status text's lock", "mj_status", [] { mj_status(); }},
    {"the life lock", "mj_stop", [] { mj_stop(); }},
};

std::atomic<bool> g_host_done{false};

// A plain POSIX thread, so that the child inherits no heap block that only
// it points to, and a detached one: a child of a fork that came as it ended
// would hold a thread that ended unjoined, which ThreadSanitizer reports.
void *held_host(void *p) {
    t_hold_at_first_lock = true;
    static_cast<const HeldLock *>(p)->make_call();
    g_host_done.store(true);
    return nullptr;
}

bool start_detached(void *(*fn)(void *), void *arg) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    const int rc = pthread_create(&thread, &attr, fn, arg);
    pthread_attr_destroy(&attr);
    return rc == 0;
}

TEST(ForkBusy, ChildOfAForkWhileAHostThreadHoldsALockDoesNotHang) {
    constexpr long long kChildLimitMs = 10000;
    for (const HeldLock &c : kCases) {
        SCOPED_TRACE(std::string("a host thread inside ") + c.call + ", holding " + c.lock);
        g_held.store(nullptr);
        g_released_by_fork.store(false);
        g_host_done.store(false);
        g_hold.store(kArmed);
        ASSERT_TRUE(start_detached(held_host, const_cast<HeldLock *>(&c)));
        const bool holding = mjtest::wait_until([] { return g_hold.load() == kHolding; }, 10000);
        if (!holding) g_hold.store(kReleased);
        ASSERT_TRUE(holding) << c.call << " took no lock";

        t_forking = true;
        const pid_t pid = fork();
        if (pid == 0) {
            t_forking = false;
            _exit(use_the_library_in_child());
        }
        t_forking = false;
        const bool waited = g_released_by_fork.load();
        g_hold.store(kReleased);  // when the fork did not let it go
        ASSERT_TRUE(mjtest::wait_until([] { return g_host_done.load(); }, 10000))
            << c.call << " did not return once let go";
        ASSERT_NE(pid, -1);
        const int rc = mjtest::wait_bounded(pid, kChildLimitMs);
        EXPECT_TRUE(waited) << "fork() went ahead without asking for " << c.lock;
        EXPECT_EQ(rc, 0) << (rc == -1 ? "the child hung at its first call into the library"
                                      : "the child's calls failed");
    }
}

}  // namespace
