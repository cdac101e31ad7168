#include "child.h"

#include "loop.h"

#include <errno.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <string.h>
#include <sys/pidfd.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

static struct {
    struct source source;
    int pidfd;
    pid_t pid;
    int ours; /* spawned here, so reaped here and sent the stop signals */
    int ended;
    int status;
} child = {.pidfd = -1};

static void prepare(struct source *s, int *fd, short *events, long long *deadline_ms) {
    (void)s;
    *fd = child.ended ? -1 : child.pidfd;
    *events = POLLIN;
    *deadline_ms = -1;
}

/* The pidfd is readable once the process has ended; a child of ours is
   reaped here, for its status. */
static int dispatch(struct source *s, short revents, char *why) {
    int status = 0;
    (void)s;
    (void)why;
    if (revents == 0 || child.ended) return 1;
    if (child.ours) {
        pid_t r;
        do r = waitpid(child.pid, &status, WNOHANG);
        while (r < 0 && errno == EINTR);
        if (r == 0) return 1; /* not yet: poll said so early */
        if (r < 0) status = 0;
        child.status = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
    }
    child.ended = 1; /* child_ended, the waits' condition, ends them */
    return 1;
}

/* A stop signal for mj_host is one for the command too. One that the
   kernel sent (SIGINT of the terminal's Ctrl-C, SIGHUP of its hang-up)
   went to the whole foreground process group, the command with it, so it
   is not sent again. */
static void pass_on(int sig, int from_kernel) {
    if (from_kernel || child.ended || !child.ours) return;
    pidfd_send_signal(child.pidfd, sig, NULL, 0);
}

static void follow(pid_t pid, int pidfd, int ours) {
    child.pid = pid;
    child.pidfd = pidfd;
    child.ours = ours;
    child.ended = 0;
    child.status = 0;
    child.source.prepare = prepare;
    child.source.dispatch = dispatch;
    loop_add(&child.source);
}

int child_spawn(char *const argv[], int *status, char *why) {
    posix_spawnattr_t attr;
    sigset_t mask;
    pid_t pid;
    int r, pidfd;
    loop_original_mask(&mask);
    r = posix_spawnattr_init(&attr);
    if (r == 0) r = posix_spawnattr_setsigmask(&attr, &mask);
    if (r == 0) r = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
    /* glibc's posix_spawnp reports a failed exec as its result. */
    if (r == 0) r = posix_spawnp(&pid, argv[0], NULL, &attr, argv, environ);
    posix_spawnattr_destroy(&attr);
    if (r != 0) {
        *status = r == ENOENT ? EXIT_NOT_FOUND : EXIT_CANNOT_RUN;
        return snprintf(why, MECH_TEXT, "cannot run '%s': %s", argv[0], strerror(r)), 0;
    }
    /* The child is ours and not yet reaped, so its pid cannot have been
       taken by another process. */
    pidfd = pidfd_open(pid, 0);
    if (pidfd < 0) {
        const int e = errno;
        kill(pid, SIGKILL);
        waitpid(pid, NULL, 0);
        *status = EXIT_CANNOT_RUN;
        return snprintf(why, MECH_TEXT, "pidfd_open: %s", strerror(e)), 0;
    }
    follow(pid, pidfd, 1);
    loop_on_stop_signal(pass_on);
    return 1;
}

int child_watch(long pid, char *why) {
    const int pidfd = pid > 0 && (pid_t)pid == pid ? pidfd_open((pid_t)pid, 0) : -1;
    if (pidfd < 0) return snprintf(why, MECH_TEXT, "%s", strerror(pid > 0 ? errno : ESRCH)), 0;
    follow((pid_t)pid, pidfd, 0);
    return 1;
}

int child_ended(void *arg) {
    (void)arg;
    return child.ended;
}

int child_exit_status(void) { return child.status; }

void child_close(void) {
    if (child.pidfd < 0) return;
    loop_remove(&child.source);
    loop_on_stop_signal(NULL);
    close(child.pidfd);
    child.pidfd = -1;
}
