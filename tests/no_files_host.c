/* Calls every function of the library, and waits for a background nudge,
 * between two markers that a tracer shows: access() of two names that do
 * not exist. tests/check_no_files.sh runs it under strace and fails on any
 * system call that names a file between them, from any thread. */
#define _POSIX_C_SOURCE 200809L
#include "mouse_jiggler.h"

#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static const char kRun[] = "{\"dry_run\":true,\"interval_s\":1}";

static void pause_ms(long ms) {
    struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&ts, NULL);
}

/* 0 once the run has made a nudge, 1 when none came within ten seconds. */
static int wait_for_a_nudge(void) {
    int i;
    for (i = 0; i < 200; ++i) {
        if (strstr(mj_status(), "\"nudges\":0,") == NULL) return 0;
        pause_ms(50);
    }
    return 1;
}

static int calls(void) {
    int failures = 0;
    failures += mj_start(kRun) != 1;
    failures += wait_for_a_nudge();
    failures += mj_nudge_now("{\"dry_run\":true}") != 1;
    failures += mj_nudge_now("{}") != 0;
    failures += mj_last_error()[0] == '\0';
    failures += mj_idle_ms() != -1;
    failures += mj_version()[0] == '\0';
    failures += mj_start("{\"mode\":\"x\",\"dry_run\":true}") != 0;
    failures += mj_start(kRun) != 1;
    failures += mj_stop() != 1;
    failures += strncmp(mj_status(), "{\"active\":0,", 12) != 0;
    return failures;
}

int main(void) {
    int failures;
    (void)access("/mj-no-files-begin", F_OK);
    failures = calls();
    (void)access("/mj-no-files-end", F_OK);
    if (failures != 0)
        fprintf(stderr, "FAILED: %d of the library's calls did not do their work\n", failures);
    return failures == 0 ? 0 : 1;
}
