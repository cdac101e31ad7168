// A copy of the library loaded with dlmopen() into a namespace of its own,
// called from threads that its own C library did not start: that C library
// has no locale data for them, so the options reader must not ask it to
// classify a byte or read a number in the thread's locale. Every key, every
// form of white space and every form of number is read there, by threads
// created before the copy was loaded and after. A child forked by this
// program runs no fork handler of the copy, which registered its handlers
// with its own C library: that child must still see the run as stopped and
// stop at once.
//
// This program does not link the library.
#include "test_support.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Copy {
    void *handle = nullptr;
    int32_t (*start)(const char *) = nullptr;
    int32_t (*stop)() = nullptr;
    int32_t (*nudge_now)(const char *) = nullptr;
    const char *(*status)() = nullptr;
    const char *(*last_error)() = nullptr;

    bool ok() const { return handle && start && stop && nudge_now && status && last_error; }
};

template <class Fn>
void take(void *handle, const char *name, Fn *fn) {
    *fn = reinterpret_cast<Fn>(dlsym(handle, name));
}

// The one copy of this program, loaded on first use by the calling thread.
const Copy &the_copy() {
    static const Copy copy = [] {
        Copy c;
        c.handle = dlmopen(LM_ID_NEWLM, MJ_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
        if (c.handle == nullptr) return c;
        take(c.handle, "mj_start", &c.start);
        take(c.handle, "mj_stop", &c.stop);
        take(c.handle, "mj_nudge_now", &c.nudge_now);
        take(c.handle, "mj_status", &c.status);
        take(c.handle, "mj_last_error", &c.last_error);
        return c;
    }();
    return copy;
}

// Why this run cannot check a second C library, or "".
std::string no_second_namespace() {
#if defined(__SANITIZE_ADDRESS__) || defined(MJ_UNDER_TSAN)
    return "a sanitizer's runtime cannot be loaded a second time, into another namespace";
#else
    // Valgrind puts its own string functions in place of the first C
    // library's only, and reports the second one's as reading uninitialised
    // bytes. It preloads its libraries into every process it runs.
    const char *preload = std::getenv("LD_PRELOAD");
    if (preload != nullptr && std::strstr(preload, "vgpreload") != nullptr) {
        return "valgrind checks the second C library's string functions as errors of their callers";
    }
    return "";
#endif
}

// One options text and the members the status shows after a start with it.
struct Text {
    const char *what;
    const char *options;
    const char *mode;
    long long interval_s, dx, dy, only_when_idle;
};

// Every key, each kind of white space around the colons and the brace, and
// every form a number may take: the strtod() forms (sign, fraction,
// exponent, hexadecimal with and without a binary exponent, infinity, NaN,
// a value past the 32-bit range) and the words true and false.
const Text kTexts[] = {
    {"every key, white space of every kind",
     " \t\n\v\f\r{ \"mode\" \t:\n\"move\" ,\"interval_s\"\v:\f7,\"dx\"\r: -3 ,\"dy\" :+4,"
     "\"only_when_idle\":false,\"dry_run\":\ttrue}",
     "move", 7, -3, 4, 0},
    {"fractions and exponents",
     "{\"dry_run\":1.5,\"interval_s\":2.9e1,\"dx\":-0.9,\"dy\":1E2,\"only_when_idle\":0.5}", "zen",
     29, 0, 100, 0},
    {"negative and positive exponents, a leading zero",
     "{\"dry_run\":true,\"interval_s\":12e-1,\"dx\":0012.5,\"dy\":-5e+1}", "zen", 1, 12, -50, 1},
    {"hexadecimal", "{\"dry_run\":true,\"interval_s\":0x10,\"dx\":-0x1p4,\"dy\":0X0a}", "zen", 16,
     -16, 10, 1},
    {"infinity, NaN and beyond the range",
     "{\"dry_run\":true,\"interval_s\":-inf,\"dx\":+INFINITY,\"dy\":-nan,\"only_when_idle\":"
     "1e999}",
     "zen", 1, 200, -200, 1},
    {"a lone sign, a number and a word",
     "{\"mode\":\"zen\",\"dry_run\":true,\"interval_s\":-,\"dx\":99999999999,\"dy\":false}", "zen",
     1, 200, 0, 1},
};

// Starts a run with each text on the calling thread and reads it back there;
// returns what differed, or "".
std::string read_every_text(const Copy &lib) {
    std::string wrong;
    for (const Text &t : kTexts) {
        if (lib.start(t.options) != 1) {
            wrong += std::string(t.what) + ": refused: " + lib.last_error() + "\n";
            continue;
        }
        const mjtest::StatusDoc s(lib.status());
        lib.stop();
        if (s.str("mode") != t.mode || s.num("interval_s") != t.interval_s || s.num("dx") != t.dx ||
            s.num("dy") != t.dy || s.num("only_when_idle") != t.only_when_idle ||
            s.num("dry_run") != 1) {
            wrong += std::string(t.what) + ": " + s.text() + "\n";
        }
    }
    // Both refusals, and the immediate nudge, which reads the text too.
    if (lib.start(" \t[") != 0 || lib.nudge_now("{\"mode\":\"Zen\",\"dry_run\":true}") != 0) {
        wrong += "a text that must be refused was taken\n";
    }
    if (lib.nudge_now("\r\n{\"dry_run\" :\f1e0}") != 1) {
        wrong += std::string("an immediate nudge was refused: ") + lib.last_error() + "\n";
    }
    return wrong;
}

class DlmopenCopy : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string reason = no_second_namespace();
        if (!reason.empty()) GTEST_SKIP() << reason;
    }
};

TEST_F(DlmopenCopy, ReadsEveryTextOnThreadsItDidNotStart) {
    // A thread that exists before the copy is loaded, and one made after.
    std::string before_result = "not run";
    bool loaded = false;
    std::thread before([&] {
        while (!__atomic_load_n(&loaded, __ATOMIC_ACQUIRE)) std::this_thread::yield();
        before_result = read_every_text(the_copy());
    });
    const Copy &lib = the_copy();
    __atomic_store_n(&loaded, true, __ATOMIC_RELEASE);
    if (!lib.ok()) {
        before.join();
        FAIL() << "dlmopen: " << dlerror();
    }
    before.join();
    EXPECT_EQ(before_result, "") << "on a thread made before the copy was loaded";

    std::string after_result = "not run";
    std::thread after([&] { after_result = read_every_text(lib); });
    after.join();
    EXPECT_EQ(after_result, "") << "on a thread made after the copy was loaded";

    EXPECT_EQ(read_every_text(lib), "") << "on the thread that loaded the copy";
}

TEST_F(DlmopenCopy, ForkedChildSeesTheRunStopped) {
    const Copy &lib = the_copy();
    ASSERT_TRUE(lib.ok()) << "dlmopen: " << dlerror();
    ASSERT_EQ(lib.start("{\"dry_run\":true,\"interval_s\":1}"), 1);
    ASSERT_TRUE(mjtest::wait_until(
        [&] { return mjtest::StatusDoc(lib.status()).num("nudges") >= 1; }, 5000));

    const pid_t pid = fork();
    if (pid == 0) {
        alarm(30);
        if (lib.stop() != 1) _exit(1);
        const mjtest::StatusDoc s(lib.status());
        if (s.num("active") != 0 || s.num("nudges") < 1) _exit(2);
        _exit(0);
    }
    EXPECT_EQ(mjtest::wait_bounded(pid, 10000), 0) << "the child's mj_stop did not return at once";

    EXPECT_EQ(mjtest::StatusDoc(lib.status()).num("active"), 1) << "the parent's run ended";
    lib.stop();
}

}  // namespace
