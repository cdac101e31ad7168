/* The public header used from C99, and a short run of the API through it. */
#include "mouse_jiggler.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int checks = 0;
static int failures = 0;

/* The header that MJ_HEADER names, else the one the build gave as
   MJ_HEADER_FILE; NULL when neither does, as for a host built against an
   installed library. */
static const char *header_path(void) {
    const char *path = getenv("MJ_HEADER");
    if (path != NULL && *path != '\0') return path;
#if defined(MJ_HEADER_FILE)
    return MJ_HEADER_FILE;
#else
    return NULL;
#endif
}

/* The nth message (from 1) of the header's "Error texts", a C string
   literal there; "" when there is none. */
static const char *header_error(const char *path, int n) {
    static char text[512];
    char line[512];
    int in_section = 0;
    FILE *f;

    text[0] = '\0';
    if ((f = fopen(path, "r")) == NULL) return text;
    while (fgets(line, sizeof line, f) != NULL) {
        if (strcmp(line, " * Error texts\n") == 0) {
            in_section = 1;
        } else if (in_section && strncmp(line, " */", 3) == 0) {
            break;
        } else if (in_section && strncmp(line, " *   \"", 6) == 0 && --n == 0) {
            const char *p = line + 6;
            size_t k = 0;
            while (*p != '\0' && *p != '\n' && !(*p == '"' && p[1] == '\n') &&
                   k + 1 < sizeof text) {
                if (*p == '\\' && p[1] != '\0') ++p; /* \" and \\ stand for " and \ */
                text[k++] = *p++;
            }
            text[k] = '\0';
            break;
        }
    }
    fclose(f);
    return text;
}

static void check(int ok, const char *what) {
    ++checks;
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
    if (header_path() == NULL) {
        puts("skipped: the platform message (MJ_HEADER names no header)");
    } else {
        const char *want = header_error(header_path(), 3);
        check(*want != '\0' && strcmp(mj_last_error(), want) == 0, "the header's platform message");
    }
    check(mj_nudge_now("{\"dry_run\":true}") == 1, "dry-run nudge");
    check(mj_start("{\"dry_run\":true,\"interval_s\":30}") == 1, "dry-run start");
    check(strncmp(mj_status(), "{\"active\":1,", 12) == 0, "status shows the run");
    check(mj_stop() == 1, "stop");
    check(strncmp(mj_status(), "{\"active\":0,", 12) == 0, "status shows the stop");
    printf("%d passed, %d failed\n", checks - failures, failures);
    return failures == 0 ? 0 : 1;
}
