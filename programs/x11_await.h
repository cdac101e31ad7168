/*
 * The x11 back end's wait for a reply of its connection, through the
 * event loop and within the call timeout (mech_x11.c), for the back end's
 * other files.
 */
#ifndef MJ_HOST_X11_AWAIT_H
#define MJ_HOST_X11_AWAIT_H

/* Waits for the reply of request `sequence`; 1 with it in *reply (the
   caller frees it); 0 with the reason in why (MECH_TEXT bytes), `what`
   naming the request. */
int x11_await(unsigned sequence, const char *what, void **reply, char *why);

#endif
