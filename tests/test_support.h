// Helpers for the tests: reading the status document, polling, counting
// the process's threads.
#ifndef MJ_TESTS_TEST_SUPPORT_H
#define MJ_TESTS_TEST_SUPPORT_H

#include "mouse_jiggler.h"

#include <dirent.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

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
// new thread already exist. A joined thread can stay listed for a moment
// (under qemu-user on a loaded machine its host thread outlives the join),
// so the count is the lowest seen until it is back to the one before, or
// for at most a second when a helper thread stays.
inline int baseline_thread_count() {
    const int before = thread_count();
    std::thread([] {}).join();
    int lowest = thread_count();
    wait_until(
        [&] {
            const int now = thread_count();
            if (now < lowest) lowest = now;
            return lowest <= before;
        },
        1000);
    return lowest;
}

}  // namespace mjtest

#endif
