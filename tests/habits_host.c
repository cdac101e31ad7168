/*
 * Two habits of C hosts, each as the smallest host that shows it:
 *
 *   fork-child-stop  a fork handler that calls the library: the host
 *                    registers pthread_atfork(NULL, NULL, in_child), where
 *                    in_child calls mj_stop(), then calls mj_stop() and
 *                    forks; the child must come through fork() and end.
 *   cancel-stop      a thread is cancelled a few microseconds into an
 *                    mj_stop() that ends a run; then the host stops itself.
 *   cancel-start     a thread that loops on mj_start() is cancelled a few
 *                    microseconds after it began; then the host stops.
 *
 * Usage: habits_host MODE. Prints one line and exits 0 when the host ran to
 * its end, 1 when it failed or hung (an alarm cuts a hang short).
 */
#define _POSIX_C_SOURCE 200809L

#include "mouse_jiggler.h"

#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

enum { kRounds = 100, kLimitS = 20 };

static const char *volatile g_step = "the start";

static void say(const char *text) {
    if (write(STDERR_FILENO, text, strlen(text)) < 0) _exit(1);
}

/* The round under way, written before each round for the alarm to print. */
static char g_round[32] = "";

static void on_alarm(int sig) {
    (void)sig;
    say("hung in ");
    say(g_step);
    say(g_round);
    say("\n");
    _exit(1);
}

static void pause_us(long us) {
    struct timespec ts;
    ts.tv_sec = 0;
    ts.tv_nsec = us * 1000;
    nanosleep(&ts, NULL);
}

static volatile int g_child_stop = 0;

static void in_child(void) { g_child_stop = mj_stop(); }

static long now_ms(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long)ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}

/* The child's exit code, or -1 when it has not ended within half of kLimitS
 * (it is then killed). */
static int wait_child(pid_t pid) {
    int status = 0;
    const long t0 = now_ms();
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (now_ms() - t0 > kLimitS * 500L) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        pause_us(2000);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

static int fork_child_stop(void) {
    pid_t pid;
    int rc;
    pthread_atfork(NULL, NULL, in_child);
    g_step = "mj_stop before the fork";
    mj_stop();
    g_step = "fork";
    pid = fork();
    if (pid == 0) _exit(g_child_stop == 1 ? 0 : 2);
    if (pid < 0) return 1;
    g_step = "the wait for the child";
    rc = wait_child(pid);
    if (rc == -1) {
        fprintf(stderr, "the child hung in its fork handler's mj_stop()\n");
        return 1;
    }
    if (rc != 0) {
        fprintf(stderr, "the child ended with %d\n", rc);
        return 1;
    }
    return 0;
}

static const char kRun[] = "{\"dry_run\":true,\"interval_s\":1}";

static void *stop_once(void *arg) {
    (void)arg;
    mj_stop();
    pthread_testcancel();
    return NULL;
}

static void *start_forever(void *arg) {
    (void)arg;
    for (;;) {
        mj_start(kRun);
        pthread_testcancel();
    }
    return NULL;
}

/* Each round: a run going on, a thread that enters the library and is
 * cancelled a few microseconds later, then the host's own mj_stop(). */
static int cancel_rounds(void *(*body)(void *)) {
    int round;
    for (round = 0; round < kRounds; ++round) {
        pthread_t thread;
        snprintf(g_round, sizeof g_round, ", round %d of %d", round + 1, (int)kRounds);
        g_step = "mj_start";
        if (mj_start(kRun) != 1) {
            fprintf(stderr, "round %d: mj_start failed: %s\n", round, mj_last_error());
            return 1;
        }
        if (pthread_create(&thread, NULL, body, NULL) != 0) return 1;
        pause_us(5 + round % 20);
        pthread_cancel(thread);
        g_step = "the join of the cancelled thread";
        pthread_join(thread, NULL);
        g_step = "the host's mj_stop after a cancel";
        mj_stop();
        if (strncmp(mj_status(), "{\"active\":0,", 12) != 0) {
            fprintf(stderr, "round %d: the run still shows active\n", round);
            return 1;
        }
    }
    return 0;
}

int main(int argc, char **argv) {
    int rc;
    if (argc != 2) {
        fprintf(stderr, "usage: habits_host fork-child-stop|cancel-stop|cancel-start\n");
        return 2;
    }
    signal(SIGALRM, on_alarm);
    alarm(kLimitS);
    if (strcmp(argv[1], "fork-child-stop") == 0) {
        rc = fork_child_stop();
    } else if (strcmp(argv[1], "cancel-stop") == 0) {
        rc = cancel_rounds(stop_once);
    } else if (strcmp(argv[1], "cancel-start") == 0) {
        rc = cancel_rounds(start_forever);
    } else {
        fprintf(stderr, "habits_host: unknown mode %s\n", argv[1]);
        return 2;
    }
    g_round[0] = '\0';
    g_step = "exit";
    printf("%s: %s\n", argv[1], rc == 0 ? "ran to its end" : "failed");
    return rc;
}
