// Unloading the library while a run goes on: the library stops and joins
// its worker on the way out, and a copy loaded again starts from scratch.
// This program does not link the library; it opens it with dlopen.
#include "test_support.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

namespace {

class LoadedLibrary {
public:
    LoadedLibrary() : handle_(dlopen(MJ_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL)) {
        if (handle_ == nullptr) return;
        start = reinterpret_cast<int32_t (*)(const char *)>(dlsym(handle_, "mj_start"));
        status = reinterpret_cast<const char *(*)()>(dlsym(handle_, "mj_status"));
        last_error = reinterpret_cast<const char *(*)()>(dlsym(handle_, "mj_last_error"));
    }
    ~LoadedLibrary() { close(); }
    LoadedLibrary(const LoadedLibrary &) = delete;
    LoadedLibrary &operator=(const LoadedLibrary &) = delete;

    bool ok() const { return handle_ != nullptr && start && status && last_error; }
    void close() {
        if (handle_ != nullptr) dlclose(handle_);
        handle_ = nullptr;
    }
    long long nudges() const { return mjtest::StatusDoc(status()).num("nudges"); }

    int32_t (*start)(const char *) = nullptr;
    const char *(*status)() = nullptr;
    const char *(*last_error)() = nullptr;

private:
    void *handle_;
};

bool still_loaded() {
    void *h = dlopen(MJ_LIBRARY_PATH, RTLD_NOW | RTLD_NOLOAD);
    if (h != nullptr) dlclose(h);
    return h != nullptr;
}

TEST(Unload, StopsTheRunningWorkerAndReloadsFresh) {
    const int baseline = mjtest::baseline_thread_count();
    {
        LoadedLibrary lib;
        ASSERT_TRUE(lib.ok()) << dlerror();
        ASSERT_EQ(lib.start("{\"dry_run\":true,\"interval_s\":1}"), 1);
        ASSERT_TRUE(mjtest::wait_until([&] { return lib.nudges() >= 1; }, 5000));
        lib.close();  // no mj_stop first
        ASSERT_FALSE(still_loaded()) << "the library was not unloaded";
    }
    // A worker left running would now execute unmapped code within a tick.
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    EXPECT_TRUE(mjtest::wait_until([&] { return mjtest::thread_count() == baseline; }, 2000));

    // The library's fork handlers went with it: forking must not call them.
    const pid_t pid = fork();
    if (pid == 0) _exit(0);
    int status = -1;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "fork after unload failed";

    LoadedLibrary again;
    ASSERT_TRUE(again.ok()) << dlerror();
    const mjtest::StatusDoc s(again.status());
    EXPECT_EQ(s.num("active"), 0);
    EXPECT_EQ(s.num("nudges"), 0);
    EXPECT_EQ(s.num("interval_s"), 0);
    EXPECT_EQ(s.str("last_method"), "");
    EXPECT_STREQ(again.last_error(), "");
    EXPECT_EQ(again.start("{\"dry_run\":true,\"interval_s\":1}"), 1);
    EXPECT_TRUE(mjtest::wait_until([&] { return again.nudges() >= 1; }, 5000));
}

}  // namespace
