#include "thread_spy.h"

#include <dlfcn.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>

namespace {

std::atomic<bool> g_refuse{false};
std::atomic<int> g_running{0};
std::atomic<int> g_max_running{0};
std::atomic<int> g_started{0};
std::atomic<int> g_returned{0};
std::atomic<int> g_return_fd{-1};

std::mutex g_newest_mu;
mjtest::SpyWorker g_newest{};

// Set on the library's worker threads only.
thread_local bool t_library_worker = false;
// Set while a worker runs a stand-in of this file.
thread_local bool t_in_spy = false;

std::mutex g_waits_mu;
mjtest::SpyWait g_waits[64];
int g_wait_count = 0;

long long monotonic_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

void record_wait(const mjtest::SpyWait &w) {
    std::lock_guard<std::mutex> lock(g_waits_mu);
    if (g_wait_count < static_cast<int>(sizeof g_waits / sizeof g_waits[0])) {
        g_waits[g_wait_count] = w;
    }
    ++g_wait_count;
}

using create_fn = int (*)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);

struct Trampoline {
    void *(*start)(void *);
    void *arg;
};

// Runs on the new thread, which already has the mask it inherited from its
// creator: what is read here is what the body starts with.
void record_newest() {
    std::lock_guard<std::mutex> lock(g_newest_mu);
    g_newest.handle = pthread_self();
    g_newest.tid = gettid();
    pthread_sigmask(SIG_BLOCK, nullptr, &g_newest.blocked);
    ++g_started;
}

void *run_counted(void *p) {
    const Trampoline t = *static_cast<Trampoline *>(p);
    delete static_cast<Trampoline *>(p);
    t_library_worker = true;
    record_newest();
    void *result = t.start(t.arg);
    ++g_returned;
    static const char kReturned[] = "worker body returned\n";
    const int fd = g_return_fd.load();
    if (fd >= 0 && write(fd, kReturned, sizeof kReturned - 1) < 0) {
        // Nothing to do: the reader sees the line missing.
    }
    --g_running;
    return result;
}

// The library's worker, told apart from the test's own threads by where its
// start routine lives: in the shared library or, linked from the archive, in
// the test program itself, whose own threads are std::threads, started from
// the C++ runtime's routine.
bool is_library_thread(void *(*start)(void *)) {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void *>(start), &info) == 0) return false;
#if defined(MJ_TEST_STATIC_LIBRARY)
    Dl_info program{};
    return dladdr(reinterpret_cast<void *>(&is_library_thread), &program) != 0 &&
           info.dli_fbase == program.dli_fbase;
#else
    return info.dli_fname != nullptr && std::strstr(info.dli_fname, "libmouse_jiggler") != nullptr;
#endif
}

}  // namespace

extern "C" int pthread_create(pthread_t *thread, const pthread_attr_t *attr, void *(*start)(void *),
                              void *arg) {
    static const auto real = reinterpret_cast<create_fn>(dlsym(RTLD_NEXT, "pthread_create"));
    if (!is_library_thread(start)) return real(thread, attr, start, arg);
    if (g_refuse.load()) return EAGAIN;
    // Counted from its creation, so a worker created before the old one's
    // body has returned shows as an overlap.
    const int now = ++g_running;
    int prev = g_max_running.load();
    while (now > prev && !g_max_running.compare_exchange_weak(prev, now)) {
    }
    auto *t = new Trampoline{start, arg};
    const int rc = real(thread, attr, run_counted, t);
    if (rc != 0) {
        delete t;
        --g_running;
    }
    return rc;
}

using timedwait_fn = int (*)(pthread_cond_t *, pthread_mutex_t *, const timespec *);

extern "C" int pthread_cond_timedwait(pthread_cond_t *cond, pthread_mutex_t *mutex,
                                      const timespec *deadline) {
    static const auto real =
        reinterpret_cast<timedwait_fn>(dlsym(RTLD_NEXT, "pthread_cond_timedwait"));
    if (!t_library_worker) return real(cond, mutex, deadline);
    t_in_spy = true;
    mjtest::SpyWait w{};
    w.deadline_ns = static_cast<long long>(deadline->tv_sec) * 1000000000LL + deadline->tv_nsec;
    w.called_ns = monotonic_ns();
    w.rc = real(cond, mutex, deadline);
    w.returned_ns = monotonic_ns();
    record_wait(w);
    t_in_spy = false;
    return w.rc;
}

namespace mjtest {

int spy_workers() { return g_running.load(); }
int spy_max_workers() { return g_max_running.load(); }
void spy_reset_max() { g_max_running.store(g_running.load()); }
void spy_refuse(bool refuse) { g_refuse.store(refuse); }
bool spy_in_worker_code() { return t_library_worker && !t_in_spy; }
int spy_started() { return g_started.load(); }
int spy_returned() { return g_returned.load(); }

bool spy_newest_worker(SpyWorker *out) {
    std::lock_guard<std::mutex> lock(g_newest_mu);
    if (g_started.load() == 0) return false;
    *out = g_newest;
    return true;
}

void spy_report_returns_to(int fd) { g_return_fd.store(fd); }

void spy_clear_waits() {
    std::lock_guard<std::mutex> lock(g_waits_mu);
    g_wait_count = 0;
}

int spy_waits(SpyWait *out, int max) {
    std::lock_guard<std::mutex> lock(g_waits_mu);
    const int kept = std::min(g_wait_count, static_cast<int>(sizeof g_waits / sizeof g_waits[0]));
    std::copy(g_waits, g_waits + std::min(kept, max), out);
    return g_wait_count;
}

}  // namespace mjtest
