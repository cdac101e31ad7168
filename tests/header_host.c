/*
 * A host of the public header alone, compiled by check_header.sh as every C
 * and C++ standard the header supports: it must build warning-free, link to
 * the library and find the version text equal to the header's macros.
 */
#include "mouse_jiggler.h"

#include <stdio.h>
#include <string.h>

#if !defined(MJ_VERSION_MAJOR) || !defined(MJ_VERSION_MINOR) || !defined(MJ_VERSION_PATCH)
#error "mouse_jiggler.h must define the version macros"
#endif
#if MJ_VERSION_MAJOR < 1 || MJ_VERSION_MINOR < 0 || MJ_VERSION_PATCH < 0
#error "the version macros must be usable in #if"
#endif

#if defined(__cplusplus) && __cplusplus >= 201103L
static_assert(noexcept(mj_stop()) &&noexcept(mj_status()), "C++11 callers see noexcept");
#endif

int main(void) {
    char version[32];
    int32_t refused;

    sprintf(version, "%d.%d.%d", MJ_VERSION_MAJOR, MJ_VERSION_MINOR, MJ_VERSION_PATCH);
    if (strcmp(mj_version(), version) != 0) {
        fprintf(stderr, "mj_version() is %s, the header says %s\n", mj_version(), version);
        return 1;
    }
    refused = mj_nudge_now("[]");
    if (refused != 0 || strcmp(mj_last_error(), "options must be a JSON object") != 0) {
        fprintf(stderr, "a rejected nudge gave %d, \"%s\"\n", (int)refused, mj_last_error());
        return 1;
    }
    if (mj_start(NULL) != 0 || strncmp(mj_status(), "{\"active\":0,", 12) != 0) {
        fprintf(stderr, "a start without dry_run was not refused\n");
        return 1;
    }
    return mj_stop() == 1 && mj_idle_ms() == -1 ? 0 : 1;
}
