// Helpers for the tests: reading the status document, polling, counting
// the process's threads, reading one thread's figures from the kernel and
// waiting for a forked child.
#ifndef MJ_TESTS_TEST_SUPPORT_H
#define MJ_TESTS_TEST_SUPPORT_H

#include "mouse_jiggler.h"

#include <dirent.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <thread>

#if defined(__SANITIZE_THREAD__)
#define MJ_UNDER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define MJ_UNDER_TSAN 1
#endif
#endif

namespace mjtest {

// The version text the library must report: the header's version macros,
// spelt out.
inline std::string version_text() {
    return std::to_string(MJ_VERSION_MAJOR) + "." + std::to_string(MJ_VERSION_MINOR) + "." +
           std::to_string(MJ_VERSION_PATCH);
}

// A copy of one status document with typed access to its members.
class StatusDoc {
public:
    StatusDoc() : text_(mj_status()) {}
    explicit StatusDoc(std::string text) : text_(std::move(text)) {}

    const std::string &text() const { return text_; }

    // The integer member `key`; a missing member fails the caller's test
    // through the sentinel, which no member ever holds.
    long long num(const char *key) const {
        const char *v = find(key);
        return v == nullptr ? kMissing : std::strtoll(v, nullptr, 10);
    }

    std::string str(const char *key) const {
        const char *v = find(key);
        if (v == nullptr || *v != '"') return "<missing>";
        const char *end = std::strchr(v + 1, '"');
        return end == nullptr ? "<unterminated>" : std::string(v + 1, end);
    }

    static constexpr long long kMissing = -999999;

private:
    const char *find(const char *key) const {
        const std::string pattern = std::string("\"") + key + "\":";
        const size_t at = text_.find(pattern);
        return at == std::string::npos ? nullptr : text_.c_str() + at + pattern.size();
    }

    std::string text_;
};

using Clock = std::chrono::steady_clock;

inline long long ms_since(Clock::time_point t0) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
}

// Polls `pred` every few milliseconds until it holds or `limit_ms` passes.
template <class Pred>
bool wait_until(Pred pred, long long limit_ms) {
    const auto t0 = Clock::now();
    while (!pred()) {
        if (ms_since(t0) > limit_ms) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// The entries of a directory, leaving out "." and "..", or -1.
inline int directory_entries(const char *path) {
    DIR *dir = opendir(path);
    if (dir == nullptr) return -1;
    int n = 0;
    while (const dirent *e = readdir(dir)) {
        if (e->d_name[0] != '.') ++n;
    }
    closedir(dir);
    return n;
}

// Waits up to 5 s for the status to count at least `n` nudges.
inline bool nudges_reach(long long n) {
    return wait_until([n] { return StatusDoc().num("nudges") >= n; }, 5000);
}

// The number of threads in this process, from /proc.
inline int thread_count() { return directory_entries("/proc/self/task"); }

// The process's open descriptors, less the one that counting them opens.
inline int open_descriptor_count() { return directory_entries("/proc/self/fd") - 1; }

// The thread count to compare against later: first a thread is started and
// joined, so that helper threads a sanitizer runtime starts with the first
// new thread already exist. A joined thread can stay listed in /proc for a
// moment after its join returns, so the count is taken once its own entry
// has gone.
inline int baseline_thread_count() {
    pid_t tid = 0;
    std::thread([&tid] { tid = gettid(); }).join();
    const std::string entry = "/proc/self/task/" + std::to_string(tid);
    wait_until([&] { return access(entry.c_str(), F_OK) != 0; }, 10000);
    return thread_count();
}

// A number from one line of /proc/self/task/<tid>/status, such as
// "voluntary_ctxt_switches", or -1 when the thread or the line is not there.
inline long long task_status_number(pid_t tid, const char *field) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/status");
    const std::string head = std::string(field) + ":";
    for (std::string line; std::getline(in, line);) {
        if (line.compare(0, head.size(), head) == 0) {
            return std::strtoll(line.c_str() + head.size(), nullptr, 10);
        }
    }
    return -1;
}

// The CPU time a live thread of this process has used, in nanoseconds.
inline long long thread_cpu_ns(pthread_t thread) {
    clockid_t clock{};
    timespec ts{};
    if (pthread_getcpuclockid(thread, &clock) != 0 || clock_gettime(clock, &ts) != 0) return -1;
    return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// pid's exit code, 128 + the signal that ended it, or -1 when it has not
// ended within `limit_ms` (it is then killed).
inline int wait_bounded(pid_t pid, long long limit_ms) {
    int status = 0;
    if (!wait_until([&] { return waitpid(pid, &status, WNOHANG) != 0; }, limit_ms)) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Why a child forked from a multi-threaded process cannot create a thread
// in this run of the tests, or "" when it can. The test run sets
// MJ_TEST_EMULATOR when it runs the programs under qemu-user, which aborts
// when such a child creates a thread.
inline std::string forked_child_thread_limit() {
#if defined(MJ_UNDER_TSAN)
    return "ThreadSanitizer cannot follow threads created after a multi-threaded fork";
#else
    const char *emulator = std::getenv("MJ_TEST_EMULATOR");
    if (emulator == nullptr) return "";
    return std::string(emulator) +
           " cannot create a thread in a child forked from a multi-threaded process";
#endif
}

}  // namespace mjtest

#endif
