/*
 * The event loop (loop.h): the sources in a list, the signals through a
 * signalfd, every wait bounded by its deadline.
 */
#include "loop.h"

#include "mechanism.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/signalfd.h>
#include <time.h>
#include <unistd.h>

/* How long a reply is still awaited after a stop signal: the command
   ends within a second of the signal whatever the peer does. */
#define STOP_GRACE_MS 700

/* The sources, and one more slot for the signalfd. */
#define MAX_SOURCES 15

static struct source *sources;
static int signal_fd = -1;
static sigset_t handled, original;
static int sigpipe_default;
static volatile int stop_signal;
static void (*on_stop)(int sig, int from_kernel);
static int interruptible = 1;
static int woken;
static int winch_seen, chld_seen;
static char fault[MECH_TEXT];

long long loop_now_ms(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

/* A signal ignored at the start stays ignored (a shell's background job
   ignores SIGINT); the others are taken through the signalfd. */
static void handle_unless_ignored(int sig) {
    struct sigaction old;
    if (sigaction(sig, NULL, &old) == 0 && old.sa_handler == SIG_IGN) return;
    sigaddset(&handled, sig);
}

int loop_init(void) {
    struct sigaction old;
    sigemptyset(&handled);
    handle_unless_ignored(SIGINT);
    handle_unless_ignored(SIGTERM);
    handle_unless_ignored(SIGHUP);
    sigaddset(&handled, SIGWINCH);
    sigaddset(&handled, SIGCHLD);
    /* A broken pipe is an EPIPE from write, acted on after the release,
       never a signal that ends the command holding what it took. */
    sigpipe_default = sigaction(SIGPIPE, NULL, &old) == 0 && old.sa_handler == SIG_DFL;
    sigaddset(&handled, SIGPIPE);
    if (sigprocmask(SIG_BLOCK, &handled, &original) != 0) {
        perror("mj_host: sigprocmask");
        return 0;
    }
    signal_fd = signalfd(-1, &handled, SFD_CLOEXEC | SFD_NONBLOCK);
    if (signal_fd < 0) {
        perror("mj_host: signalfd");
        return 0;
    }
    return 1;
}

void loop_add(struct source *s) {
    loop_remove(s);
    s->next = sources;
    sources = s;
}

void loop_remove(struct source *s) {
    struct source **p;
    for (p = &sources; *p != NULL; p = &(*p)->next) {
        if (*p == s) {
            *p = s->next;
            break;
        }
    }
    s->next = NULL;
}

static void read_signals(void) {
    struct signalfd_siginfo info;
    while (read(signal_fd, &info, sizeof info) == (ssize_t)sizeof info) {
        const int sig = (int)info.ssi_signo;
        if (sig == SIGWINCH) {
            winch_seen = woken = 1;
        } else if (sig == SIGCHLD) {
            chld_seen = woken = 1;
        } else if (sig == SIGINT || sig == SIGTERM || sig == SIGHUP) {
            /* The first one stands: it is the one the command ends by. */
            if (stop_signal == 0) stop_signal = sig;
            if (on_stop != NULL) on_stop(sig, info.ssi_code == SI_KERNEL);
        }
        /* SIGPIPE: the write that raised it fails with EPIPE. */
    }
}

static int fail_source(struct source *s, const char *why) {
    loop_remove(s);
    snprintf(fault, sizeof fault, "%s", why[0] ? why : "a peer failed");
    return 0;
}

/* One poll over the sources and the signalfd, until `deadline` at the
   latest. Returns 0 when a source failed. */
static int poll_once(long long deadline) {
    struct pollfd fds[MAX_SOURCES + 1];
    struct source *owner[MAX_SOURCES + 1];
    long long due[MAX_SOURCES + 1];
    struct source *s;
    int n = 0, i, timeout;
    long long now, wake = deadline;
    fds[n].fd = signal_fd;
    fds[n].events = POLLIN;
    owner[n] = NULL;
    due[n++] = -1;
    for (s = sources; s != NULL && n <= MAX_SOURCES; s = s->next) {
        int fd = -1;
        short events = 0;
        long long d = -1;
        s->prepare(s, &fd, &events, &d);
        fds[n].fd = fd; /* poll skips a negative descriptor */
        fds[n].events = events;
        fds[n].revents = 0;
        owner[n] = s;
        due[n++] = d;
        if (d >= 0 && (wake < 0 || d < wake)) wake = d;
    }
    now = loop_now_ms();
    timeout = wake < 0 ? -1 : wake <= now ? 0 : wake - now > 60000 ? 60000 : (int)(wake - now);
    if (poll(fds, (nfds_t)n, timeout) < 0 && errno != EINTR) {
        snprintf(fault, sizeof fault, "poll: %s", strerror(errno));
        return 0;
    }
    if (fds[0].revents) read_signals();
    now = loop_now_ms();
    for (i = 1; i < n; ++i) {
        char why[MECH_TEXT] = "";
        if (fds[i].revents == 0 && (due[i] < 0 || due[i] > now)) continue;
        if (!owner[i]->dispatch(owner[i], fds[i].revents, why)) return fail_source(owner[i], why);
    }
    return 1;
}

enum loop_result loop_wait(int (*done)(void *arg), void *arg, long long deadline_ms) {
    for (;;) {
        if (done != NULL && done(arg)) return LOOP_DONE;
        if (interruptible && stop_signal != 0) return LOOP_STOPPED;
        /* A wake is for the run's own wait; a wait for a reply goes on. */
        if (woken && done == NULL) {
            woken = 0;
            return LOOP_WOKEN;
        }
        if (deadline_ms >= 0 && loop_now_ms() >= deadline_ms) return LOOP_TIMEOUT;
        if (!poll_once(deadline_ms)) return LOOP_FAILED;
    }
}

enum loop_result loop_wait_reply(int (*done)(void *arg), void *arg) {
    const long long deadline = loop_now_ms() + MECH_CALL_TIMEOUT_MS;
    enum loop_result r = loop_wait(done, arg, deadline);
    if (r == LOOP_STOPPED) {
        /* A reply on its way may grant a hold, which the release must
           then give back, or end a nudge begun: it gets a moment more. */
        const int was = loop_set_interruptible(0);
        const long long grace = loop_now_ms() + STOP_GRACE_MS;
        r = loop_wait(done, arg, grace < deadline ? grace : deadline);
        loop_set_interruptible(was);
        if (r != LOOP_DONE && r != LOOP_FAILED) r = LOOP_STOPPED;
    }
    return r;
}

void loop_wake(void) { woken = 1; }

int loop_set_interruptible(int on) {
    const int was = interruptible;
    interruptible = on;
    return was;
}

int loop_stop_signal(void) { return stop_signal; }

void loop_on_stop_signal(void (*fn)(int sig, int from_kernel)) { on_stop = fn; }

int loop_take_signal(int sig) {
    int *seen = sig == SIGWINCH ? &winch_seen : sig == SIGCHLD ? &chld_seen : NULL;
    int was;
    if (seen == NULL) return 0;
    was = *seen;
    *seen = 0;
    return was;
}

const char *loop_fault(void) { return fault; }

void loop_original_mask(sigset_t *mask) { *mask = original; }

int loop_sigpipe_default(void) { return sigpipe_default; }

static int stray_thread;

void loop_keep_stray_thread(void) { stray_thread = 1; }

int loop_exit(int status) {
    if (!stray_thread) exit(status);
    fflush(NULL);
    _exit(status);
}

int loop_end_by_signal(int sig) {
    sigset_t one;
    signal(sig, SIG_DFL);
    sigemptyset(&one);
    sigaddset(&one, sig);
    raise(sig);
    sigprocmask(SIG_UNBLOCK, &one, NULL);
    return 128 + sig; /* not reached: the default action ends the process */
}
