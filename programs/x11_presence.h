/*
 * One mj_host's mark on an X display, which tells another that it runs:
 * each counts the other's motions as the user's (the server's idle time
 * restarts at every motion), so the user is to know that two keep the
 * session awake.
 *
 * The mark is a small unmapped window that carries the process's id
 * (_NET_WM_PID) and host name (WM_CLIENT_MACHINE) and owns the selection
 * MJ_HOST_S<screen> while no other mj_host does; the server drops the
 * ownership with the window when its client goes.
 */
#ifndef MJ_HOST_X11_PRESENCE_H
#define MJ_HOST_X11_PRESENCE_H

#include <xcb/xcb.h>

/* Puts the mark on screen `screen` (its root `root`), or, where another
   mj_host has the selection, says once on standard error which process
   that is. Quiet where the server refuses any of it: the mark is only a
   courtesy to the user. */
void x11_presence_mark(xcb_connection_t *c, xcb_window_t root, int screen);

#endif
