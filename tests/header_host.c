/*
 * A host of the public header alone, compiled by check_header.sh as every C
 * and C++ standard the header supports: it must build warning-free, link to
 * the library and find the version text equal to the header's macros. It
 * calls the library only through a table that holds each function as a
 * pointer of its exact type, which pins the interface's types: a parameter
 * or result of another type no longer builds (in C an incompatible pointer
 * type, an error under -Werror; in C++ always an error). Its argument is
 * the message the header gives for an options text that is not an object.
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
#if !defined(MJ_VERSION_NUMBER) || \
    MJ_VERSION_NUMBER != MJ_VERSION_MAJOR * 10000 + MJ_VERSION_MINOR * 100 + MJ_VERSION_PATCH
#error "MJ_VERSION_NUMBER must be MAJOR * 10000 + MINOR * 100 + PATCH, usable in #if"
#endif

/* C++11 callers see noexcept on every function. */
#if defined(__cplusplus) && __cplusplus >= 201103L
static_assert(noexcept(mj_start(nullptr)), "mj_start is noexcept");
static_assert(noexcept(mj_stop()), "mj_stop is noexcept");
static_assert(noexcept(mj_status()), "mj_status is noexcept");
static_assert(noexcept(mj_nudge_now(nullptr)), "mj_nudge_now is noexcept");
static_assert(noexcept(mj_idle_ms()), "mj_idle_ms is noexcept");
static_assert(noexcept(mj_last_error()), "mj_last_error is noexcept");
static_assert(noexcept(mj_version()), "mj_version is noexcept");
#endif

struct mj_api {
    int32_t (*start)(const char *options_json);
    int32_t (*stop)(void);
    const char *(*status)(void);
    int32_t (*nudge_now)(const char *options_json);
    int32_t (*idle_ms)(void);
    const char *(*last_error)(void);
    const char *(*version)(void);
};

static const struct mj_api api = {mj_start,   mj_stop,       mj_status, mj_nudge_now,
                                  mj_idle_ms, mj_last_error, mj_version};

int main(int argc, char **argv) {
    char version[32];
    int32_t refused;

    if (argc != 2) {
        fprintf(stderr, "usage: header_host NOT-AN-OBJECT-MESSAGE\n");
        return 2;
    }
    sprintf(version, "%d.%d.%d", MJ_VERSION_MAJOR, MJ_VERSION_MINOR, MJ_VERSION_PATCH);
    if (strcmp(api.version(), version) != 0 || strcmp(MJ_VERSION_STRING, version) != 0) {
        fprintf(stderr, "mj_version() is %s, the header says %s and %s\n", api.version(),
                MJ_VERSION_STRING, version);
        return 1;
    }
    refused = api.nudge_now("[]");
    if (refused != 0 || strcmp(api.last_error(), argv[1]) != 0) {
        fprintf(stderr, "a rejected nudge gave %d, \"%s\"\n", (int)refused, api.last_error());
        return 1;
    }
    if (api.start(NULL) != 0 || strncmp(api.status(), "{\"active\":0,", 12) != 0) {
        fprintf(stderr, "a start without dry_run was not refused\n");
        return 1;
    }
    return api.stop() == 1 && api.idle_ms() == -1 ? 0 : 1;
}
