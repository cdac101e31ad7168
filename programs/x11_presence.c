/*
 * The mark of a running mj_host on its display (x11_presence.h). The
 * selection is read and taken under a server grab, so that of two
 * mj_host starting at once one owns it and the other is told.
 */
#include "x11_presence.h"

#include "mechanism.h"
#include "x11_await.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static xcb_atom_t intern(xcb_connection_t *c, const char *name) {
    xcb_intern_atom_reply_t *reply = NULL;
    char why[MECH_TEXT];
    xcb_atom_t atom = XCB_NONE;
    /* The 0 asks the server to create a missing atom, so XCB_NONE here means that no reply came. */
    if (x11_await(xcb_intern_atom(c, 0, (uint16_t)strlen(name), name).sequence, "an atom",
                  (void **)&reply, why)) {
        atom = reply->atom;
        free(reply);
    }
    return atom;
}

/* The property `property` of `window`, as text of at most size - 1 bytes
   ("" where it is missing), or as a 32-bit number in *number. */
static void read_property(xcb_connection_t *c, xcb_window_t window, xcb_atom_t property,
                          xcb_atom_t type, char *text, size_t size, uint32_t *number) {
    xcb_get_property_reply_t *reply = NULL;
    char why[MECH_TEXT];
    /* Set before the request, so that text is valid on every way out. *number is written only on
       success: the caller presets it. */
    if (text != NULL) text[0] = '\0';
    /* The length counts 32-bit units: 64 of them fetch at most 256 bytes. */
    if (!x11_await(xcb_get_property(c, 0, window, property, type, 0, 64).sequence,
                   "a window's property", (void **)&reply, why))
        return;
    /* A missing property comes back with format 0 and takes neither branch. */
    if (number != NULL && reply->format == 32 && xcb_get_property_value_length(reply) >= 4) {
        memcpy(number, xcb_get_property_value(reply), 4);
    } else if (text != NULL && reply->format == 8) {
        size_t n = (size_t)xcb_get_property_value_length(reply);
        const char *value = xcb_get_property_value(reply);
        size_t i, kept = 0;
        for (i = 0; i < n && kept + 1 < size; ++i) {
            /* A client's text goes to the terminal: printable bytes only. */
            if ((unsigned char)value[i] >= 0x20 && value[i] != 0x7f) text[kept++] = value[i];
        }
        text[kept] = '\0';
    }
    free(reply);
}

static void tell_other(xcb_connection_t *c, xcb_window_t owner, xcb_atom_t pid_atom) {
    char machine[256], here[256] = "";
    uint32_t pid = 0;
    read_property(c, owner, pid_atom, XCB_ATOM_CARDINAL, NULL, 0, &pid);
    read_property(c, owner, XCB_ATOM_WM_CLIENT_MACHINE, XCB_ATOM_STRING, machine, sizeof machine,
                  NULL);
    /* The array starts zeroed and its last byte is never offered, so a cut name is still
       terminated. */
    gethostname(here, sizeof here - 1);
    fprintf(stderr,
            "mj_host: x11: another mj_host (process %lu%s%s) keeps this session awake too: "
            "each counts the other's motions as the user's\n",
            (unsigned long)pid, machine[0] && strcmp(machine, here) != 0 ? " on " : "",
            machine[0] && strcmp(machine, here) != 0 ? machine : "");
}

/* The properties are set before the selection is taken, so whoever finds the owner can read them.
   The mark lasts as long as the window, and so no longer than the connection c. */
void x11_presence_mark(xcb_connection_t *c, xcb_window_t root, int screen) {
    char name[32], host[256] = "";
    const uint32_t pid = (uint32_t)getpid();
    xcb_get_selection_owner_reply_t *reply = NULL;
    xcb_atom_t selection, pid_atom;
    xcb_window_t window = xcb_generate_id(c), owner = XCB_NONE;
    char why[MECH_TEXT];
    int ok;
    snprintf(name, sizeof name, "MJ_HOST_S%d", screen);
    selection = intern(c, name);
    pid_atom = intern(c, "_NET_WM_PID");
    if (selection == XCB_NONE || pid_atom == XCB_NONE) return;
    gethostname(host, sizeof host - 1);
    xcb_create_window(c, 0, window, root, -1, -1, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, 0, NULL);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, pid_atom, XCB_ATOM_CARDINAL, 32, 1, &pid);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLIENT_MACHINE,
                        XCB_ATOM_STRING, 8, (uint32_t)strlen(host), host);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        sizeof "mj_host" - 1, "mj_host");
    /* While the grab lasts no other client's request is served, so none can take the selection
       between the read and the set below. */
    xcb_grab_server(c);
    ok = x11_await(xcb_get_selection_owner(c, selection).sequence, "the selection's owner",
                   (void **)&reply, why);
    if (ok) {
        owner = reply->owner;
        free(reply);
        /* owner keeps the value read, so XCB_NONE further down means the selection was free. */
        if (owner == XCB_NONE) xcb_set_selection_owner(c, window, selection, XCB_CURRENT_TIME);
    }
    /* Reached whether or not the reply came. The flush sends the ungrab at once; left in xcb's
       buffer, it would keep the other clients frozen. */
    xcb_ungrab_server(c);
    xcb_flush(c);
    /* Waits for two more replies, hence only after the grab is released. */
    if (ok && owner != XCB_NONE) tell_other(c, owner, pid_atom);
}
