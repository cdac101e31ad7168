/* A C host that forks while a background run goes on: the child gets no
 * worker (the run shows as stopped, a stop returns at once and a new start
 * works there), and the parent's run goes on. */
#define _POSIX_C_SOURCE 200809L
#include "mouse_jiggler.h"

#include <stdio.h>
#include <string.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

static const char kRun[] = "{\"dry_run\":true,\"interval_s\":30}";
static int failures = 0;

static void check(int ok, const char *what) {
    if (!ok) {
        fprintf(stderr, "FAILED: %s\n", what);
        ++failures;
    }
}

static int active(void) { return strncmp(mj_status(), "{\"active\":1,", 12) == 0; }

static void in_child(void) {
    check(!active(), "child: the parent's run shows as stopped");
    check(mj_stop() == 1, "child: a stop returns");
    check(mj_start(kRun) == 1, "child: a new start works");
    check(active(), "child: the new run shows as active");
    check(mj_stop() == 1 && !active(), "child: the new run stops");
}

int main(void) {
    int status = 0;
    pid_t pid;
    if (mj_start(kRun) != 1) {
        fprintf(stderr, "FAILED: start: %s\n", mj_last_error());
        return 1;
    }
    fflush(NULL);
    pid = fork();
    if (pid < 0) {
        perror("fork");
        return 1;
    }
    if (pid == 0) {
        in_child();
        return failures == 0 ? 0 : 1;
    }
    check(waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0,
          "the child's checks pass and it exits");
    check(active(), "parent: the run goes on after the fork");
    check(mj_stop() == 1 && !active(), "parent: the run stops");
    if (failures == 0) puts("fork: the child has no worker, the parent's run goes on");
    return failures == 0 ? 0 : 1;
}
