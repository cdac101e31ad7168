/*
 * mj_host's event loop: one poll() over every descriptor the command
 * depends on (the X connection, the bus connection, the Wayland
 * connection, the output writer, a watched process) and a signalfd,
 * with a deadline. Nothing in the command blocks on a peer: a back end
 * that waits for a reply runs the loop until the reply has come
 * (loop_wait), so that a stop signal, another peer's failure or the
 * deadline is seen at once wherever the command is.
 *
 * The signals the command handles are blocked in every thread and read
 * from the signalfd, so no system call is ever cut short by one (EINTR).
 */
#ifndef MJ_HOST_LOOP_H
#define MJ_HOST_LOOP_H

#include <poll.h>
#include <signal.h>

/* A descriptor the loop watches, owned by the code that adds it. */
struct source {
    /* Before each poll: the descriptor (-1: none this time), its events,
       and a deadline in loop_now_ms()'s time (-1: none). */
    void (*prepare)(struct source *s, int *fd, short *events, long long *deadline_ms);
    /* After the poll, when the descriptor is ready (revents) or the
       deadline has passed (revents 0): handles what arrived. Returns 1
       while the peer works; 0 with a reason in why (MECH_TEXT bytes),
       which ends the wait and the run, and removes the source. */
    int (*dispatch)(struct source *s, short revents, char *why);
    struct source *next; /* the loop's */
};

enum loop_result {
    LOOP_DONE,    /* the condition holds */
    LOOP_TIMEOUT, /* the deadline passed */
    LOOP_STOPPED, /* a stop signal came (SIGINT, SIGTERM, SIGHUP) */
    LOOP_FAILED,  /* a source failed: loop_fault() says why */
    LOOP_WOKEN,   /* loop_wake() was called, or SIGWINCH or SIGCHLD came */
};

/* Blocks the signals the command handles in the calling thread (call it
   before any thread starts, so that every thread inherits the mask) and
   opens the signalfd. A stop signal that was ignored when the command
   started stays ignored, as a shell's background job expects. 1 on
   success, 0 with a reason on standard error. */
int loop_init(void);

/* Milliseconds on the monotonic clock. */
long long loop_now_ms(void);

void loop_add(struct source *s);
void loop_remove(struct source *s);

/* Runs the loop until done(arg) holds (done NULL: never), deadline_ms
   passes (-1: none), or a stop signal or a source's failure comes; a
   wake ends only a wait without a condition (the run's). A stop signal that came earlier returns
   LOOP_STOPPED at once while the loop is interruptible. */
enum loop_result loop_wait(int (*done)(void *arg), void *arg, long long deadline_ms);

/* The wait that done() is true for, with the bound of a call to a peer:
   LOOP_TIMEOUT after MECH_CALL_TIMEOUT_MS. A stop signal meanwhile gives
   the reply a moment more, which may still bring it (LOOP_DONE): what
   it grants is then known, and released. */
enum loop_result loop_wait_reply(int (*done)(void *arg), void *arg);

/* Makes the current or next loop_wait return LOOP_WOKEN. */
void loop_wake(void);

/* Whether a stop signal ends the waits: on until the release, which must
   reach its peers whatever signal came. */
int loop_set_interruptible(int on);

/* The stop signal that came (SIGINT, SIGTERM, SIGHUP), or 0. */
int loop_stop_signal(void);

/* Calls fn (NULL: none) with each stop signal as it is read, every one
   and not only the first, with from_kernel 1 where the kernel sent it (a
   terminal's Ctrl-C or hang-up, which reaches its whole foreground
   process group) and 0 where a process did (kill). */
void loop_on_stop_signal(void (*fn)(int sig, int from_kernel));

/* 1 once when `sig` (SIGWINCH or SIGCHLD) came since the last call. */
int loop_take_signal(int sig);

/* The latest failure of a source, "" while none failed. */
const char *loop_fault(void);

/* The signal mask the command started with, for a child it runs. */
void loop_original_mask(sigset_t *mask);

/* 1 where SIGPIPE was at its default action when the command started, so
   that a broken pipe ends it by SIGPIPE, as a filter ends. */
int loop_sigpipe_default(void);

/* Says that a thread which cannot be stopped is still at work (a
   connection given up on, blocked in its library): the command then ends
   without running the libraries' destructors under it. */
void loop_keep_stray_thread(void);

/* Ends the process with `status`, once standard output's stream is
   flushed (the caller has checked it): by exit(), or by _exit() where a
   stray thread is at work. */
int loop_exit(int status);

/* Ends the process by `sig`, as if it had not been caught, so that a
   calling shell sees the signal (130, 141, 143). */
int loop_end_by_signal(int sig);

#endif
