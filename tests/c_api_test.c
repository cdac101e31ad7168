/* The public header used from C99, and a short run of the API through it. */
#include "mouse_jiggler.h"

#include <stdio.h>
#include <string.h>

static int failures = 0;

static void check(int ok, const char *what) {
    if (!ok) {
        fprintf(stderr, "FAILED: %s\n", what);
        ++failures;
    }
}

int main(void) {
    char version[32];
    snprintf(version, sizeof version, "%d.%d.%d", MJ_VERSION_MAJOR, MJ_VERSION_MINOR,
             MJ_VERSION_PATCH);
    check(strcmp(mj_version(), version) == 0, "version matches the header's macros");
    check(mj_idle_ms() == -1, "idle time unavailable");
    check(strcmp(mj_last_error(), "") == 0, "no error at load");
    check(mj_start(NULL) == 0, "start without dry_run refused");
    check(strstr(mj_last_error(), "Windows-only") != NULL, "platform message");
    check(mj_nudge_now("{\"dry_run\":true}") == 1, "dry-run nudge");
    check(mj_start("{\"dry_run\":true,\"interval_s\":30}") == 1, "dry-run start");
    check(strncmp(mj_status(), "{\"active\":1,", 12) == 0, "status shows the run");
    check(mj_stop() == 1, "stop");
    check(strncmp(mj_status(), "{\"active\":0,", 12) == 0, "status shows the stop");
    printf("%d passed, %d failed\n", 10 - failures, failures);
    return failures == 0 ? 0 : 1;
}
