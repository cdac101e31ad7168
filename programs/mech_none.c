/* The dry run alone: the library counts the nudges, nothing is carried out. */
#include "mechanism.h"

#include <stddef.h>

static int none_open(char *why) {
    (void)why;
    return 1;
}

static const char *none_method(void) { return "none"; }

static int none_check(char *why) {
    (void)why;
    return 1;
}

static void none_close(void) {}

/* No nudge operation: nothing is carried out, and none is counted as
   performed. */
const struct mechanism mech_none = {"none", none_open,  none_method, NULL,
                                    NULL,   none_check, NULL,        none_close};
