'''org.freedesktop.impl.portal.Inhibit mock template: a portal back end

xdg-desktop-portal forwards org.freedesktop.portal.Inhibit.Inhibit to the
back end that a .portal file names for the desktop: Inhibit(o handle, s
app_id, s window, u flags, a{sv} options), after which the back end exports
an org.freedesktop.impl.portal.Request on `handle`, and the portal ends the
inhibition with that Request's Close(). The Inhibit calls land in the main
object's call log (GetCalls); the mock's GetInhibitors() lists each
inhibition as (handle, window, flags, reason, state), state being "held",
"closed by its caller" (Close came while the caller was still on the bus:
it asked for it) or "closed after its caller left" (the portal cleaned up
after a caller that went away without closing).
'''

import dbus

from dbusmock import MOCK_IFACE

BUS_NAME = 'org.freedesktop.impl.portal.desktop.mjtest'
MAIN_OBJ = '/org/freedesktop/portal/desktop'
MAIN_IFACE = 'org.freedesktop.impl.portal.Inhibit'
REQUEST_IFACE = 'org.freedesktop.impl.portal.Request'
SYSTEM_BUS = False

inhibitions = {}  # handle -> [window, flags, reason, state]


def caller_of(handle):
    '''The unique name of the caller, from the portal's request path
    /org/freedesktop/portal/desktop/request/SENDER/TOKEN.'''
    sender = str(handle).split('/')[-2]
    return ':' + sender.replace('_', '.')


def load(mock, _parameters):
    mock.AddProperties(MAIN_IFACE, dbus.Dictionary({'version': dbus.UInt32(3)}, signature='sv'))


@dbus.service.method(MAIN_IFACE, in_signature='ossua{sv}', out_signature='')
def Inhibit(self, handle, _app_id, window, flags, options):
    inhibitions[str(handle)] = [str(window), int(flags), str(options.get('reason', '')), 'held']

    def close(_request):
        entry = inhibitions[str(handle)]
        if entry[3] == 'held':
            on_bus = dbus.SessionBus().name_has_owner(caller_of(handle))
            entry[3] = 'closed by its caller' if on_bus else 'closed after its caller left'

    self.AddObject(handle, REQUEST_IFACE, {}, [('Close', '', '', close)])


@dbus.service.method(MOCK_IFACE, in_signature='', out_signature='a(osuss)')
def GetInhibitors(_):
    return [(dbus.ObjectPath(h), w, dbus.UInt32(f), r, s)
            for h, (w, f, r, s) in sorted(inhibitions.items())]
