// Proves that the library allocates no heap memory: this program replaces
// the malloc family with counting versions that forward to the C library's,
// then counts during every exported call and a running worker's ticks.
//
// Creating the worker thread is the one exception: the C library allocates
// the new thread's bookkeeping inside pthread_create, which is not counted.
#include "mouse_jiggler.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <malloc.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

extern "C" {
// These names reach glibc's allocator without going through the replacements below. Looking the
// functions up with dlsym instead could itself allocate and re-enter malloc.
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void *__libc_memalign(size_t, size_t);
void *__libc_valloc(size_t);
void *__libc_pvalloc(size_t);
void __libc_free(void *);
}

namespace {

// Shared by all threads, so a worker's allocations count too. Both atomics are
// constant-initialised, which matters because malloc can run before this file's dynamic
// initialisers.
std::atomic<bool> g_counting{false};
std::atomic<long> g_allocations{0};
// Per thread, so only the thread inside pthread_create is exempt; allocations that others make
// meanwhile still count.
thread_local bool t_in_thread_create = false;

// Counts calls, not bytes, and counts before forwarding, so a request that fails is included.
// Frees are not counted.
void note_allocation() {
    if (g_counting.load(std::memory_order_relaxed) && !t_in_thread_create) ++g_allocations;
}

using create_fn = int (*)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);

}  // namespace

extern "C" {
void *malloc(size_t n) {
    note_allocation();
    return __libc_malloc(n);
}
void *calloc(size_t n, size_t size) {
    note_allocation();
    return __libc_calloc(n, size);
}
void *realloc(void *p, size_t n) {
    note_allocation();
    return __libc_realloc(p, n);
}
void *memalign(size_t align, size_t n) {
    note_allocation();
    return __libc_memalign(align, n);
}
void *aligned_alloc(size_t align, size_t n) {
    note_allocation();
    return __libc_memalign(align, n);
}
int posix_memalign(void **out, size_t align, size_t n) {
    note_allocation();
    void *p = __libc_memalign(align, n);
    // posix_memalign reports failure through its return value, and *out is left untouched then.
    if (p == nullptr) return ENOMEM;
    *out = p;
    return 0;
}
void *valloc(size_t n) {
    note_allocation();
    return __libc_valloc(n);
}
void *pvalloc(size_t n) {
    note_allocation();
    return __libc_pvalloc(n);
}
void free(void *p) { __libc_free(p); }

int pthread_create(pthread_t *thread, const pthread_attr_t *attr, void *(*start)(void *),
                   void *arg) {
    // RTLD_NEXT finds the definition after this program's own, which avoids calling itself. The
    // lookup runs once, on the first call, before the exemption is set.
    static const auto real = reinterpret_cast<create_fn>(dlsym(RTLD_NEXT, "pthread_create"));
    // The new thread starts with its own flag false, so its allocations count even while its
    // creator is still in here.
    t_in_thread_create = true;
    const int rc = real(thread, attr, start, arg);
    t_in_thread_create = false;
    return rc;
}
}

namespace {

// The caller builds the std::function before entry, so any storage it needs falls outside the
// window. The window covers every thread, not just the one running work.
long allocations_during(const std::function<void()> &work) {
    g_allocations = 0;
    g_counting = true;
    work();
    g_counting = false;
    return g_allocations.load();
}

void every_exported_call_once() {
    mj_version();
    mj_idle_ms();
    mj_last_error();
    mj_status();
    mj_nudge_now("{\"dry_run\":true}");
    mj_start("{\"dry_run\":true,\"interval_s\":3600}");
    // Stopping last leaves no run from this warm-up behind when a test opens its window.
    mj_stop();
}

class NoAllocation : public ::testing::Test {
protected:
    void SetUp() override {
        every_exported_call_once();  // one-time set-up may allocate
        // Called through volatile pointers: an optimiser may remove a plain
        // malloc/free pair whose memory is never used.
        static void *(*volatile const allocate)(size_t) = malloc;
        static void (*volatile const release)(void *) = free;
        // One malloc and one free must give exactly 1. If the replacements were bypassed the count
        // would be 0, and every test expecting 0 would pass without proving anything.
        ASSERT_EQ(allocations_during([] { release(allocate(16)); }), 1)
            << "the counting allocator is not in use";
    }
};

TEST_F(NoAllocation, InIdentityAndErrorCalls) {
    EXPECT_EQ(allocations_during([] {
                  mj_version();
                  mj_idle_ms();
                  mj_last_error();
                  mj_status();
              }),
              0);
}

TEST_F(NoAllocation, InRefusals) {
    EXPECT_EQ(allocations_during([] {
                  mj_nudge_now(nullptr);
                  mj_nudge_now("");
                  mj_nudge_now("[");
                  mj_nudge_now("{\"mode\":\"zen!\"}");
                  mj_start(nullptr);
                  mj_start("{\"interval_s\":5}");
                  // 1e999 exceeds a double's range, and the key appears twice.
                  mj_start("{\"mode\":1e999,\"mode\":\"\"}");
              }),
              0);
}

TEST_F(NoAllocation, InNudgesAndOptionReading) {
    // Built before the window, since std::string allocates. The number is about 7.8e99999 scaled
    // by e-99990, so roughly 7.8e9, despite its 200,000 digits.
    std::string huge =
        "{\"interval_s\":" + std::string(100000, '7') + "." + std::string(100000, '3') + "e-99990,";
    // Adds 1 MiB of spaces and a hexadecimal float, which JSON lacks. The calls' results are not
    // checked, only their allocations.
    huge += std::string(1 << 20, ' ') + "\"dry_run\":true,\"dx\":0x1p4}";
    const char *text = huge.c_str();
    EXPECT_EQ(allocations_during([text] {
                  mj_nudge_now("{\"dry_run\":true,\"mode\":\"move\",\"dx\":-3.5e1,\"dy\":0}");
                  mj_nudge_now(text);
              }),
              0);
}

// Reads the nudge counter without allocating, for use inside the window.
long long current_nudges() {
    const char *at = std::strstr(mj_status(), "\"nudges\":");
    // The key with its quotes and colon is 9 characters, and strtoll stops at the comma after the
    // digits. The -1 for a missing key keeps a wait for 2 nudges from succeeding.
    return at == nullptr ? -1 : std::strtoll(at + 9, nullptr, 10);
}

TEST_F(NoAllocation, InARunningWorker) {
    bool nudged = false;
    EXPECT_EQ(allocations_during([&nudged] {
                  mj_start("{\"dry_run\":true,\"interval_s\":1}");
                  nudged = mjtest::wait_until([] { return current_nudges() >= 2; }, 5000);
                  mj_start("{\"dry_run\":true,\"interval_s\":1}");  // replaces the run
                  // Stopping inside the window keeps the shutdown in the count as well.
                  mj_stop();
              }),
              0);
    // Checked after the window because a failure message allocates. Without it, a worker that
    // never ticked would also give 0.
    EXPECT_TRUE(nudged) << "the worker made no nudges to count";
}

}  // namespace
