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
 *
 * Built with MJ_LIBRARY_PATH defined, the host does not link the library
 * but loads it from there with dlopen() first, and registers its fork
 * handler after that, as the header asks of such a host.
 */
#define _POSIX_C_SOURCE 200809L

#include "mouse_jiggler.h"

#if defined(MJ_LIBRARY_PATH)
#include <dlfcn.h>
#endif
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

enum { kRounds = 100, kLimitS = 20 };

/* The library's functions, linked or looked up after dlopen(). */
static int32_t (*lib_start)(const char *);
static int32_t (*lib_stop)(void);
static const char *(*lib_status)(void);
static const char *(*lib_last_error)(void);

#if defined(MJ_LIBRARY_PATH)
static int look_up(void *library, const char *name, void *fn, size_t fn_size) {
    void *address = dlsym(library, name);
    if (address == NULL) return 0;
    memcpy(fn, &address, fn_size); /* a function pointer from dlsym's void * */
    return 1;
}

static int load_library(void) {
    void *library = dlopen(MJ_LIBRARY_PATH, RTLD_NOW);
    if (library == NULL) {
        fprintf(stderr, "%s\n", dlerror());
        return 0;
    }
    return look_up(library, "mj_start", &lib_start, sizeof lib_start) &&
           look_up(library, "mj_stop", &lib_stop, sizeof lib_stop) &&
           look_up(library, "mj_status", &lib_status, sizeof lib_status) &&
           look_up(library, "mj_last_error", &lib_last_error, sizeof lib_last_error);
}
#else
static int load_library(void) {
    lib_start = mj_start;
    lib_stop = mj_stop;
    lib_status = mj_status;
    lib_last_error = mj_last_error;
    return 1;
}
#endif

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

static void in_child(void) { g_child_stop = lib_stop(); }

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
    lib_stop();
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
    lib_stop();
    pthread_testcancel();
    return NULL;
}

static void *start_forever(void *arg) {
    (void)arg;
    for (;;) {
        lib_start(kRun);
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
        if (lib_start(kRun) != 1) {
            fprintf(stderr, "round %d: mj_start failed: %s\n", round, lib_last_error());
            return 1;
        }
        if (pthread_create(&thread, NULL, body, NULL) != 0) return 1;
        pause_us(5 + round % 20);
        pthread_cancel(thread);
        g_step = "the join of the cancelled thread";
        pthread_join(thread, NULL);
        g_step = "the host's mj_stop after a cancel";
        lib_stop();
        if (strncmp(lib_status(), "{\"active\":0,", 12) != 0) {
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
    if (!load_library()) return 1;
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
