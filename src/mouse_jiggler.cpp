// libmouse_jiggler: the library state and error channel, the options
// reader, the nudge, the background run and the status document, in that
// order.
//
// Everything but the exported mj_ functions is internal: in the anonymous
// namespace below, hidden by default visibility and by the linker's export
// list. Nothing here allocates, touches a file or prints.

#include "mouse_jiggler.h"
#include "status_format.h"

#include <locale.h>
#include <pthread.h>
#include <unistd.h>
#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

// ---------------------------------------------------------------------------
// The option record and the library's fixed texts.
// ---------------------------------------------------------------------------

// The values of the record's mode field; the field itself stays a plain
// signed 32-bit integer.
enum mj_mode : int32_t { kModeMove = 0, kModeZen = 1 };

struct mj_opts {
    int32_t mode;  // an mj_mode
    int32_t interval_s;
    int32_t dx;
    int32_t dy;
    int32_t only_when_idle;
    int32_t dry_run;
};

constexpr mj_opts kDefaultOpts = {kModeZen, 60, 1, 1, 1, 0};

constexpr const char kMsgNotObject[] = "options must be a JSON object";
constexpr const char kMsgBadMode[] = "mode must be \"zen\" or \"move\"";
constexpr const char kMsgNoInjection[] =
    "input injection is Windows-only (use dry_run on this platform)";
constexpr const char kMsgThreadFailed[] = "pthread_create failed";

// Both rejection messages must fit the caller's message buffer.
constexpr size_t kOptsMsgMin = 30;
static_assert(sizeof kMsgNotObject <= kOptsMsgMin, "message buffer too small");
static_assert(sizeof kMsgBadMode <= kOptsMsgMin, "message buffer too small");

constexpr const char kPlatform[] = "linux";
constexpr const char kMechanism[] = "none";

// Bounded copy that always terminates; dst_cap includes the terminator.
void copy_text(char *dst, size_t dst_cap, const char *src) {
    size_t n = 0;
    for (; n + 1 < dst_cap && src[n] != '\0'; ++n) dst[n] = src[n];
    dst[n] = '\0';
}

// ---------------------------------------------------------------------------
// Library state and its locks.
//
// g_life_mu serialises mj_start, mj_stop and the unload stop as a whole. It
// guards g_thread and g_worker_pid, which are written by create_worker and
// read by stop_locked_out, both called with it held.
//
// g_status_mu guards g_status: mj_status holds it while it copies the state
// and formats the copy. The worker never takes it, so however many threads
// poll the status, the worker contends for g_mu with one of them at most.
//
// g_mu guards g_opts, the times, the counters, g_last_method, g_last_reset
// and g_err. It is held only for short copies and updates, never across a
// join or the formatting, and never taken twice: the functions named
// _locked expect it held.
//
// The order is g_life_mu, g_status_mu, g_mu: a thread that holds one of
// them takes only those after it. No call holds both of the first two; the
// fork handlers take all three, in that order.
//
// No host thread is cancelled while it holds either lock or owes the worker
// its join. The join is the only cancellation point a host thread reaches
// in the library, so mj_start, mj_stop and the unload stop run under a
// cancel_guard; mj_status and mj_nudge_now reach none, only the lock, the
// clock and formatting. A cancellation point added anywhere a host thread
// runs needs the guard there too. The worker's handle never leaves the
// library, so nothing cancels the worker.
//
// The three flags are atomic because they are also read without a lock:
// g_stop is written under g_mu and read by the worker between waits;
// g_active and g_thread_live are written under g_life_mu (by mj_start and
// stop_locked_out) and, in a forked child, by atfork_child, which runs with
// both locks held by the prepare handler.
//
// g_c_locale is written once, by mj_once_cb, and only read afterwards.
// ---------------------------------------------------------------------------

pthread_once_t g_once = PTHREAD_ONCE_INIT;
pthread_mutex_t g_life_mu = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t g_status_mu = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t g_mu;
pthread_cond_t g_cv;  // timed against CLOCK_MONOTONIC, set up in mj_once_cb

pthread_t g_thread;
// The process that created the worker. A child made without the fork
// handlers (_Fork(), a bare clone(), or a fork() that runs the handlers of
// another copy's C library) inherits g_thread_live set for a worker it does
// not have; the process id tells it so.
pid_t g_worker_pid = 0;
std::atomic<int32_t> g_thread_live{0};
std::atomic<int32_t> g_active{0};
std::atomic<int32_t> g_stop{0};

mj_opts g_opts = {kModeMove, 0, 0, 0, 0, 0};  // zeroed: reads as "move"
int64_t g_started_ms = 0;
int64_t g_last_nudge_ms = 0;
int64_t g_last_skip_ms = 0;  // no operation skips on Linux; kept for the schedule
int64_t g_nudges = 0;
int64_t g_skipped = 0;
int64_t g_failed = 0;
char g_last_method[48] = "";
int32_t g_last_reset = -1;
char g_err[512] = "";
char g_status[1024] = "";

// JSON numbers always use a full stop, whatever locale the host has set, so
// numbers are read in the "C" locale, given to strtod_l(): nothing in the
// conversion reads the calling thread's locale. mj_once_cb sets it up once;
// glibc hands back a static object for exactly "C", so this allocates
// nothing.
locale_t g_c_locale = static_cast<locale_t>(0);

constexpr int64_t kTickMs = 250;

class mutex_lock {
public:
    explicit mutex_lock(pthread_mutex_t *m) : m_(m) { pthread_mutex_lock(m_); }
    ~mutex_lock() { pthread_mutex_unlock(m_); }
    mutex_lock(const mutex_lock &) = delete;
    mutex_lock &operator=(const mutex_lock &) = delete;

private:
    pthread_mutex_t *m_;
};

int64_t mono_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void init_cv() {
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&g_cv, &attr);
    pthread_condattr_destroy(&attr);
}

// Takes g_mu: never call it with g_mu held.
void set_error(const char *msg) {
    mutex_lock lock(&g_mu);
    copy_text(g_err, sizeof g_err, msg);
}

// Holds off the calling thread's cancellation for its life, then gives the
// thread back its own cancelability state. A thread cancelled inside the
// library would never run the lock guards' destructors (it is built without
// exceptions): its locks would stay held and the worker unjoined, and every
// later start and stop would hang. Declared first in the function, so it
// ends last, after every lock has been released; a request that arrives
// meanwhile stays pending for the caller's next cancellation point. Nothing
// here tests for cancellation itself.
class cancel_guard {
public:
    cancel_guard() { pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &old_); }
    ~cancel_guard() { pthread_setcancelstate(old_, nullptr); }
    cancel_guard(const cancel_guard &) = delete;
    cancel_guard &operator=(const cancel_guard &) = delete;

private:
    int old_;
};

}  // namespace

extern "C" {
static void mj_once_cb() {
    pthread_mutex_init(&g_mu, nullptr);
    init_cv();
    g_c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
}
}

namespace {

void init_once() { pthread_once(&g_once, mj_once_cb); }

// Fork handlers: hold the three locks across fork() so the child never
// inherits one mid-update, and leave the child Idle. The worker does not
// exist in the child, so nothing may wait for it or wake it there. A fork
// can come before any call has set g_mu up, so the prepare handler runs the
// one-time set-up first; it also waits there for a set-up under way in
// another thread.
void atfork_prepare() {
    init_once();
    pthread_mutex_lock(&g_life_mu);
    pthread_mutex_lock(&g_status_mu);
    pthread_mutex_lock(&g_mu);
}

void atfork_parent() {
    pthread_mutex_unlock(&g_mu);
    pthread_mutex_unlock(&g_status_mu);
    pthread_mutex_unlock(&g_life_mu);
}

// g_cv is initialised afresh without being destroyed first, on purpose: the
// parent's worker may have been waiting on it at the fork, so the child's
// copy records a waiter that does not exist there, and destroying it can
// hang. Valgrind's DRD reports the re-initialisation; that report is expected.
void atfork_child() {
    g_thread_live.store(0);
    g_active.store(0);
    init_cv();
    pthread_mutex_unlock(&g_mu);
    pthread_mutex_unlock(&g_status_mu);
    pthread_mutex_unlock(&g_life_mu);
}

// The fork handlers are registered as the library is loaded, before any
// handler of a host linked with it: prepare handlers run newest first and
// the others oldest first, so a host's handlers then run outside the window
// in which the library holds its locks, and may call the library.
__attribute__((constructor)) void mj_load() {
    pthread_atfork(atfork_prepare, atfork_parent, atfork_child);
}

// ---------------------------------------------------------------------------
// Options reader: an option record read from a short JSON-object text. It
// is a key search over the raw text, not a JSON parser: each known key is
// found as "key" followed by a colon, at any depth, and its value read there.
// ---------------------------------------------------------------------------

constexpr size_t kPatternCap = 64;
constexpr size_t kModeCap = 16;

// White space and digits are compared as bytes, not classified by the C
// library: its classes read the calling thread's locale, which a copy of the
// library loaded with dlmopen() cannot read from a thread its own C library
// did not start. These are the bytes that every locale classifies so.
bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

const char *skip_space(const char *p) {
    while (*p != '\0' && is_space(*p)) ++p;
    return p;
}

// Returns where the value of "key" begins, or nullptr. The search resumes
// just past a rejected occurrence, so the scan stays linear in the text.
const char *json_find(const char *text, const char *key) {
    if (text == nullptr) return nullptr;
    const size_t key_len = std::strlen(key);
    if (key_len + 3 > kPatternCap) return nullptr;
    char pattern[kPatternCap];
    pattern[0] = '"';
    std::memcpy(pattern + 1, key, key_len);
    pattern[key_len + 1] = '"';
    pattern[key_len + 2] = '\0';

    const char *pos = text;
    for (;;) {
        const char *hit = std::strstr(pos, pattern);
        if (hit == nullptr) return nullptr;
        const char *p = skip_space(hit + key_len + 2);
        if (*p == '\0') return nullptr;
        if (*p == ':') return skip_space(p + 1);
        pos = p;
    }
}

double parse_number(const char *p) {
    if (g_c_locale == static_cast<locale_t>(0)) return std::strtod(p, nullptr);
    return strtod_l(p, nullptr, g_c_locale);
}

// Truncates toward zero; out-of-range values and infinities saturate, NaN
// gives the most negative value. No conversion here is undefined.
int32_t saturate_to_i32(double d) {
    if (std::isnan(d)) return INT32_MIN;
    if (d >= 2147483648.0) return INT32_MAX;
    if (d <= -2147483649.0) return INT32_MIN;
    return static_cast<int32_t>(d);
}

int32_t json_int(const char *text, const char *key, int32_t fallback) {
    const char *v = json_find(text, key);
    if (v == nullptr) return fallback;
    if (std::strncmp(v, "true", 4) == 0) return 1;
    if (std::strncmp(v, "false", 5) == 0) return 0;
    if (*v == '+' || *v == '-' || is_digit(*v)) {
        return saturate_to_i32(parse_number(v));
    }
    return fallback;
}

int32_t clamp_i32(int32_t v, int32_t lo, int32_t hi) {
    if (v > hi) v = hi;
    if (v < lo) v = lo;
    return v;
}

// Reads "mode" into *mode. Returns false for a string other than "zen" or
// "move"; a missing key or a non-string value leaves *mode alone.
bool parse_mode(const char *text, int32_t *mode) {
    const char *v = json_find(text, "mode");
    if (v == nullptr || *v != '"') return true;
    char word[kModeCap];
    size_t n = 0;
    for (const char *p = v + 1; *p != '\0' && *p != '"' && n + 1 < sizeof word; ++p) {
        word[n++] = *p;
    }
    word[n] = '\0';
    if (std::strcmp(word, "zen") == 0) {
        *mode = kModeZen;
    } else if (std::strcmp(word, "move") == 0) {
        *mode = kModeMove;
    } else {
        return false;
    }
    return true;
}

// Reads text over *opts. On rejection *opts is untouched and msg (at least
// kOptsMsgMin bytes) holds the reason. text must be non-null and non-empty.
bool opts_parse(const char *text, mj_opts *opts, char *msg, size_t msg_cap) {
    if (*skip_space(text) != '{') {
        copy_text(msg, msg_cap, kMsgNotObject);
        return false;
    }
    mj_opts o = *opts;
    if (!parse_mode(text, &o.mode)) {
        copy_text(msg, msg_cap, kMsgBadMode);
        return false;
    }
    int32_t interval = json_int(text, "interval_s", o.interval_s);
    if (interval > 3600) interval = 3600;
    if (interval <= 0) interval = 1;
    o.interval_s = interval;
    o.dx = clamp_i32(json_int(text, "dx", o.dx), -200, 200);
    o.dy = clamp_i32(json_int(text, "dy", o.dy), -200, 200);
    o.only_when_idle = json_int(text, "only_when_idle", o.only_when_idle) != 0 ? 1 : 0;
    o.dry_run = json_int(text, "dry_run", o.dry_run) != 0 ? 1 : 0;
    if (o.mode == kModeMove && o.dx == 0 && o.dy == 0) o.dx = 1;
    *opts = o;
    return true;
}

// A fresh record with the defaults, read over by a non-empty options text:
// the options prologue of mj_start and mj_nudge_now. On rejection the reason
// goes into the error channel, so g_mu must not be held.
bool opts_for_call(const char *text, mj_opts *opts) {
    *opts = kDefaultOpts;
    if (text == nullptr || *text == '\0') return true;
    char msg[kOptsMsgMin];
    if (opts_parse(text, opts, msg, sizeof msg)) return true;
    set_error(msg);
    return false;
}

// ---------------------------------------------------------------------------
// Nudge. On Linux nothing can be injected: a dry run is recorded, anything
// else fails. Each attempt makes all its writes in one hold of g_mu, so it
// is called without it.
// ---------------------------------------------------------------------------

bool do_nudge(const mj_opts &opts, bool counted) {
    mutex_lock lock(&g_mu);
    if (opts.dry_run != 0) {
        copy_text(g_last_method, sizeof g_last_method, "dry-run");
        g_last_reset = -1;
        if (counted) {
            ++g_nudges;
            g_last_nudge_ms = mono_ms();
        }
        return true;
    }
    copy_text(g_last_method, sizeof g_last_method, "none");
    if (counted) {
        ++g_failed;
        g_last_nudge_ms = mono_ms();
    }
    copy_text(g_err, sizeof g_err, kMsgNoInjection);
    return false;
}

// ---------------------------------------------------------------------------
// Background run: one worker thread, created by mj_start and joined by the
// stop routine. Both are called with g_life_mu held and g_mu not held.
// ---------------------------------------------------------------------------

// The latest of the start, the last counted nudge and the last skip; g_mu held.
int64_t schedule_anchor_locked() {
    int64_t anchor = g_started_ms;
    if (g_last_nudge_ms > anchor) anchor = g_last_nudge_ms;
    if (g_last_skip_ms > anchor) anchor = g_last_skip_ms;
    return anchor;
}

timespec tick_deadline() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    ts.tv_nsec += kTickMs * 1000000;
    if (ts.tv_nsec > 999999999) {
        ts.tv_sec += 1;
        ts.tv_nsec -= 1000000000;
    }
    return ts;
}

void worker_loop() {
    mj_opts opts;
    {
        mutex_lock lock(&g_mu);
        opts = g_opts;
    }
    const int64_t interval_ms = static_cast<int64_t>(opts.interval_s) * 1000;
    while (g_stop.load() == 0) {
        const int64_t now = mono_ms();
        int64_t anchor;
        {
            mutex_lock lock(&g_mu);
            anchor = schedule_anchor_locked();
        }
        if (now - anchor >= interval_ms) do_nudge(opts, true);

        const timespec deadline = tick_deadline();
        mutex_lock lock(&g_mu);
        // Tested under the lock that the stop routine sets it under, so a
        // stop arriving between the check above and this wait is not lost.
        if (g_stop.load() == 0) pthread_cond_timedwait(&g_cv, &g_mu, &deadline);
    }
}

}  // namespace

extern "C" {
static void *worker_main(void *) {
    // Named from inside: for the calling thread glibc names it with prctl(),
    // where naming it from mj_start would write a file under /proc. A name
    // is only a help to top -H and debuggers, so a failure is ignored.
    static_cast<void>(pthread_setname_np(pthread_self(), "mj-worker"));
    worker_loop();
    return nullptr;
}
}

namespace {

// A worker that another process created: this is a child made without the
// fork handlers, which has no worker. Nothing is woken or joined; the run
// ends as a stop ends it. g_cv is set up afresh, as atfork_child does, for
// it may record the parent's waiting worker. Expects g_life_mu held and g_mu
// not held.
void disown_worker() {
    mutex_lock lock(&g_mu);
    g_stop.store(1);
    init_cv();
}

// Stops and joins the worker, if any, and marks the run stopped. Expects
// g_life_mu held (it owns g_thread) and g_mu not held: it takes g_mu to set
// g_stop and wake the worker, then releases it before the join, since the
// worker needs g_mu to finish its last tick.
void stop_locked_out() {
    if (g_thread_live.load() != 0) {
        if (g_worker_pid != getpid()) {
            disown_worker();
        } else {
            {
                mutex_lock lock(&g_mu);
                g_stop.store(1);
                pthread_cond_broadcast(&g_cv);
            }
            pthread_join(g_thread, nullptr);
        }
        g_thread_live.store(0);
    }
    g_active.store(0);
}

// The state of a new run. Expects g_life_mu held with no worker alive; takes
// g_mu itself.
void reset_for_start(const mj_opts &opts) {
    mutex_lock lock(&g_mu);
    g_stop.store(0);
    g_opts = opts;
    g_last_nudge_ms = 0;
    g_last_skip_ms = 0;
    g_failed = 0;
    g_skipped = 0;
    g_nudges = 0;
    g_last_method[0] = '\0';
    g_err[0] = '\0';
    g_last_reset = -1;
    g_started_ms = mono_ms();
}

// The worker runs with every signal blocked, so the host's signal handlers
// always run on the host's own threads. Expects g_life_mu held (it writes
// g_thread); the caller's signal mask is restored before returning.
int create_worker() {
    sigset_t all;
    sigset_t old;
    sigfillset(&all);
    g_worker_pid = getpid();
    pthread_sigmask(SIG_SETMASK, &all, &old);
    const int rc = pthread_create(&g_thread, nullptr, worker_main, nullptr);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return rc;
}

// Stops a run that is still going on when the library is unloaded or the
// process exits, so the worker never runs on in unmapped code. In a forked
// child g_thread_live is 0, and in a child made without the fork handlers
// the worker is another process's, so nothing is joined there.
__attribute__((destructor)) void mj_unload() {
    if (g_thread_live.load() == 0) return;
    cancel_guard no_cancel;
    mutex_lock life(&g_life_mu);
    stop_locked_out();
}

// ---------------------------------------------------------------------------
// Status document: the state copied under g_mu, so that the document shows
// one moment, and formatted from the copy under g_status_mu alone, so that
// the worker never waits for a poller's formatting.
// ---------------------------------------------------------------------------

// The widest text each conversion of the status format can print: a %d at
// INT32_MIN, a %lld at INT64_MIN, and each %s, in order, at the longest text
// it is given (mode, last_method at its buffer's capacity, platform,
// mechanism, version).
constexpr size_t kWidestInt = sizeof "-2147483648" - 1;
constexpr size_t kWidestLongLong = sizeof "-9223372036854775808" - 1;
constexpr size_t kWidestTexts[] = {sizeof "move" - 1, sizeof g_last_method - 1,
                                   sizeof kPlatform - 1, sizeof kMechanism - 1,
                                   sizeof MJ_VERSION_STRING - 1};
constexpr size_t kNoBound = static_cast<size_t>(-1);

// The longest document the format can produce, with its terminator; kNoBound
// for a conversion the bound does not know.
constexpr size_t widest_status_size(const char *f) {
    size_t n = 1;
    size_t texts = 0;
    while (*f != '\0') {
        if (*f != '%') {
            n += 1;
            f += 1;
        } else if (f[1] == 'd') {
            n += kWidestInt;
            f += 2;
        } else if (f[1] == 'l' && f[2] == 'l' && f[3] == 'd') {
            n += kWidestLongLong;
            f += 4;
        } else if (f[1] == 's' && texts < sizeof kWidestTexts / sizeof kWidestTexts[0]) {
            n += kWidestTexts[texts++];
            f += 2;
        } else {
            return kNoBound;
        }
    }
    return n;
}

static_assert(widest_status_size(MJ_STATUS_FORMAT) <= sizeof g_status,
              "the longest status document must fit g_status");

// What the document shows, taken in one hold of g_mu.
struct status_copy {
    mj_opts opts;
    int32_t active;
    int32_t last_reset;
    int64_t now_ms;
    int64_t started_ms;
    int64_t anchor_ms;
    int64_t last_nudge_ms;
    int64_t nudges;
    int64_t skipped;
    int64_t failed;
    char last_method[sizeof g_last_method];
};

// Expects g_mu held.
void copy_status_locked(status_copy *c) {
    c->now_ms = mono_ms();
    c->active = g_active.load() != 0 ? 1 : 0;
    c->opts = g_opts;
    c->started_ms = g_started_ms;
    c->anchor_ms = schedule_anchor_locked();
    c->last_nudge_ms = g_last_nudge_ms;
    c->nudges = g_nudges;
    c->skipped = g_skipped;
    c->failed = g_failed;
    c->last_reset = g_last_reset;
    copy_text(c->last_method, sizeof c->last_method, g_last_method);
}

// Expects g_status_mu held.
void format_status(const status_copy &c) {
    int64_t running_s = 0;
    int64_t next_in_s = -1;
    if (c.active != 0) {
        running_s = (c.now_ms - c.started_ms) / 1000;
        int64_t remaining =
            static_cast<int64_t>(c.opts.interval_s) * 1000 - (c.now_ms - c.anchor_ms);
        if (remaining < 0) remaining = 0;
        next_in_s = (remaining + 999) / 1000;
    }
    int64_t since_last_s = -1;
    if (c.last_nudge_ms != 0 && c.nudges + c.failed > 0) {
        since_last_s = (c.now_ms - c.last_nudge_ms) / 1000;
    }
    std::snprintf(g_status, sizeof g_status, MJ_STATUS_FORMAT, static_cast<int>(c.active),
                  c.opts.mode != kModeMove ? "zen" : "move", static_cast<int>(c.opts.interval_s),
                  static_cast<int>(c.opts.dx), static_cast<int>(c.opts.dy),
                  static_cast<int>(c.opts.only_when_idle), static_cast<int>(c.opts.dry_run),
                  static_cast<long long>(c.nudges), static_cast<long long>(c.skipped),
                  static_cast<long long>(c.failed), -1LL, static_cast<long long>(since_last_s),
                  static_cast<long long>(next_in_s), static_cast<long long>(running_s),
                  static_cast<int>(c.last_reset), c.last_method, kPlatform, kMechanism,
                  MJ_VERSION_STRING);
}

}  // namespace

// ---------------------------------------------------------------------------
// The exported functions.
// ---------------------------------------------------------------------------

extern "C" {

MJ_API int32_t mj_start(const char *options_json) noexcept {
    cancel_guard no_cancel;
    init_once();
    mutex_lock life(&g_life_mu);
    mj_opts opts;
    if (!opts_for_call(options_json, &opts)) return 0;
    if (opts.dry_run == 0) {
        set_error(kMsgNoInjection);
        return 0;
    }
    stop_locked_out();
    reset_for_start(opts);
    if (create_worker() != 0) {
        set_error(kMsgThreadFailed);
        return 0;
    }
    g_thread_live.store(1);
    g_active.store(1);
    return 1;
}

MJ_API int32_t mj_stop(void) noexcept {
    cancel_guard no_cancel;
    init_once();
    mutex_lock life(&g_life_mu);
    stop_locked_out();
    return 1;
}

MJ_API const char *mj_status(void) noexcept {
    init_once();
    // Held across the copy too, so that documents reach g_status in the
    // order of the moments they show, and pollers queue here, not on g_mu.
    mutex_lock buffer(&g_status_mu);
    status_copy c;
    {
        mutex_lock state(&g_mu);
        copy_status_locked(&c);
    }
    format_status(c);
    return g_status;
}

MJ_API int32_t mj_nudge_now(const char *options_json) noexcept {
    init_once();
    mj_opts opts;
    if (!opts_for_call(options_json, &opts)) return 0;
    return do_nudge(opts, false) ? 1 : 0;
}

MJ_API int32_t mj_idle_ms(void) noexcept { return -1; }

MJ_API const char *mj_last_error(void) noexcept { return g_err; }

MJ_API const char *mj_version(void) noexcept { return MJ_VERSION_STRING; }

}  // extern "C"
