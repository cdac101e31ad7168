/* The dry run alone: the library counts the nudges, nothing is carried out. */
#include "mechanism.h"

#include <stddef.h>

static int none_open(struct mech_caps *caps, char *why) {
    (void)why;
    caps->method = "none";
    return 1;
}

static void none_close(void) {}

const struct mechanism mech_none = {
    .name = "none",
    .usage = "nothing is carried out: the library's dry run alone",
    .default_interval_s = 2,
    .open = none_open,
    .close = none_close,
};
