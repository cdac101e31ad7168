/*
 * x11's connection to the X server that DISPLAY names, made within the
 * call timeout whatever the server does, with the data of the XTEST and
 * MIT-SCREEN-SAVER extensions read.
 */
#ifndef MJ_HOST_X11_CONNECT_H
#define MJ_HOST_X11_CONNECT_H

#include <xcb/xcb.h>

/* The connection to `display`, with the number of its default screen in
   *screen; NULL with the reason in why (MECH_TEXT bytes) where it failed,
   the server did not answer within MECH_CALL_TIMEOUT_MS, or a stop signal
   came. */
xcb_connection_t *x11_connect(const char *display, int *screen, char *why);

/* Why a connection failed, from xcb_connection_has_error's code. */
const char *x11_connection_fault(int code);

#endif
