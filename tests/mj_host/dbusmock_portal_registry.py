'''org.freedesktop.portal.Desktop mock template: a portal with the host
application registry

xdg-desktop-portal 1.18 and later offer org.freedesktop.host.portal.Registry:
a program that runs outside a sandbox gives its application ID with
Register(s app_id, a{sv} options), before any other call of its connection
to the portal, which then passes the ID on to its back ends. Debian 12 has
xdg-desktop-portal 1.16, so this stands in for the portal itself: it
refuses a Register that comes after another call of the same connection,
as the portal does, and implements org.freedesktop.portal.Inhibit with
the Request its caller closes.

The mock's GetCallOrder() lists the calls to the portal of every other
connection than its caller's, as "INTERFACE.MEMBER" in order; its
GetInhibitors() lists each inhibition as (app_id, flags, reason, state),
the ID being the one its caller registered ("" for none) and the state
"held" or "closed". The parameter {"register_error": "MESSAGE"} makes
Register fail with that message. ReleaseName() gives up the well-known
name while the stand-in stays on the bus, for what the real portal never
does while it runs.
'''

import dbus
import dbus.lowlevel

from dbusmock import MOCK_IFACE

BUS_NAME = 'org.freedesktop.portal.Desktop'
MAIN_OBJ = '/org/freedesktop/portal/desktop'
MAIN_IFACE = 'org.freedesktop.portal.Inhibit'
REGISTRY_IFACE = 'org.freedesktop.host.portal.Registry'
REQUEST_IFACE = 'org.freedesktop.portal.Request'
SYSTEM_BUS = False

calls = []  # (sender, "INTERFACE.MEMBER")
app_ids = {}  # sender -> the ID it registered
inhibitions = []  # [app_id, flags, reason, state]
settings = {}


def load(mock, parameters):
    mock.AddProperties(MAIN_IFACE, dbus.Dictionary({'version': dbus.UInt32(3)}, signature='sv'))
    settings.update(parameters)

    # Every call, Properties.Get included, seen before it is handled.
    def record(_connection, message):
        if message.get_type() == dbus.lowlevel.MESSAGE_TYPE_METHOD_CALL:
            calls.append((message.get_sender(),
                          '%s.%s' % (message.get_interface(), message.get_member())))
        return dbus.lowlevel.HANDLER_RESULT_NOT_YET_HANDLED

    mock.connection.add_message_filter(record)


@dbus.service.method(REGISTRY_IFACE, in_signature='sa{sv}', out_signature='',
                     sender_keyword='sender')
def Register(_self, app_id, _options, sender=None):
    earlier = [c for s, c in calls if s == sender][:-1]
    if earlier or sender in app_ids:
        raise dbus.exceptions.DBusException('Connection already associated with an application ID',
                                            name='org.freedesktop.portal.Error.Failed')
    if settings.get('register_error'):
        raise dbus.exceptions.DBusException(settings['register_error'],
                                            name='org.freedesktop.portal.Error.InvalidArgument')
    app_ids[sender] = str(app_id)


@dbus.service.method(MAIN_IFACE, in_signature='sua{sv}', out_signature='o',
                     sender_keyword='sender')
def Inhibit(self, _window, flags, options, sender=None):
    entry = [app_ids.get(sender, ''), int(flags), str(options.get('reason', '')), 'held']
    inhibitions.append(entry)
    handle = '%s/request/%s/%s' % (MAIN_OBJ, sender[1:].replace('.', '_'),
                                   options.get('handle_token', 't%d' % len(inhibitions)))

    def close(_request):
        entry[3] = 'closed'

    self.AddObject(handle, REQUEST_IFACE, {}, [('Close', '', '', close)])
    return dbus.ObjectPath(handle)


@dbus.service.method(MOCK_IFACE, in_signature='', out_signature='as', sender_keyword='sender')
def GetCallOrder(_self, sender=None):
    return [c for s, c in calls if s != sender]


@dbus.service.method(MOCK_IFACE, in_signature='', out_signature='a(suss)')
def GetInhibitors(_self):
    return [(a, dbus.UInt32(f), r, s) for a, f, r, s in inhibitions]


@dbus.service.method(MOCK_IFACE, in_signature='', out_signature='')
def ReleaseName(self):
    self.connection.release_name(BUS_NAME)
