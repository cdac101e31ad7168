/*
 * Choosing the back end (choose.h), from the facts of the table's
 * entries.
 */
#include "choose.h"

#include "loop.h"

#include <stdio.h>
#include <string.h>

/* Opens m; 0 with the reason in why. A back end that cannot serve the
   run asked for (--nudge where it only holds here) is closed again. */
static int try_open(const struct mechanism *m, int nudge, struct mech_caps *caps, char *why) {
    memset(caps, 0, sizeof *caps);
    caps->single = nudge;
    if (m->unbuilt != NULL)
        return snprintf(why, MECH_TEXT, "built without %s support", m->unbuilt), 0;
    if (nudge && (m->flags & MECH_HOLDS_ONLY))
        return snprintf(why, MECH_TEXT, "holds an inhibitor and has no single nudge"), 0;
    if (!m->open(caps, why)) {
        m->close();
        return 0;
    }
    if (nudge && caps->holds && !caps->nudges) {
        m->close();
        return snprintf(why, MECH_TEXT, "only a hold is offered here (%s), no single nudge",
                        caps->method),
               0;
    }
    return 1;
}

static const struct mechanism *open_named(const struct mechanism *m, int nudge,
                                          struct mech_caps *caps) {
    char why[MECH_TEXT] = "";
    if (m->probe != NULL && m->unbuilt == NULL && !m->probe(why))
        fprintf(stderr, "mj_host: warning: %s: %s\n", m->name, why);
    if (try_open(m, nudge, caps, why)) return m;
    if (loop_stop_signal() == 0) fprintf(stderr, "mj_host: %s: %s\n", m->name, why);
    return NULL;
}

static const struct mechanism *open_auto(int nudge, struct mech_caps *caps) {
    char why[16][MECH_TEXT];
    const struct mechanism *tried[16];
    const struct mechanism *const *m;
    size_t n = 0, i;
    for (m = mechanisms; *m != NULL && n < 16; ++m) {
        if (!((*m)->flags & MECH_IN_AUTO)) continue;
        tried[n] = *m;
        why[n][0] = '\0';
        if ((*m)->unbuilt == NULL && (*m)->probe != NULL && !(*m)->probe(why[n])) {
            ++n;
            continue;
        }
        if (try_open(*m, nudge, caps, why[n])) {
            if (caps->not_for_auto == NULL) return *m;
            snprintf(why[n], MECH_TEXT, "%s", caps->not_for_auto);
            (*m)->close();
        }
        if (loop_stop_signal() != 0) return NULL;
        ++n;
    }
    fputs("mj_host: no mechanism works in this session:\n", stderr);
    for (i = 0; i < n; ++i) fprintf(stderr, "  %s: %s\n", tried[i]->name, why[i]);
    fputs(
        "mj_host: to see the library's schedule alone, with nothing kept awake, try "
        "--mechanism=none\n",
        stderr);
    return NULL;
}

const struct mechanism *open_mechanism(const char *name, int nudge, struct mech_caps *caps) {
    const struct mechanism *m;
    if (strcmp(name, "auto") == 0) return open_auto(nudge, caps);
    m = find_mechanism(name);
    return m != NULL ? open_named(m, nudge, caps) : NULL;
}
