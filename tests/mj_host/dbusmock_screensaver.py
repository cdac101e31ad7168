'''org.freedesktop.ScreenSaver mock template

The interface as freedesktop.org documents it, on /org/freedesktop/ScreenSaver
and on /ScreenSaver: Inhibit(s application_name, s reason_for_inhibit) -> u
cookie, UnInhibit(u cookie), SimulateUserActivity(), GetSessionIdleTime() -> u,
GetActive() -> b. Every call lands in the object's call log (GetCalls). The
mock's GetInhibitors() lists the inhibitors not given back, (cookie,
application, reason), so that a test sees what a caller left behind.

Parameters: "inhibit_delay_s", how long Inhibit takes to reply, and
"inhibit_started", a file that Inhibit creates before that wait, so that a
test can act while a caller waits for the reply; "simulates": false, a
service without SimulateUserActivity, as some implementations of the
interface are; "inhibit_answer", a service that answers Inhibit wrongly:
"string" replies with a string instead of a cookie, any other text is the
message of the error it replies with.

The mock's ReleaseName() gives up the well-known name while the service
stays on the bus, holding the cookies it gave out.
'''

import time

import dbus

from dbusmock import MOCK_IFACE

BUS_NAME = 'org.freedesktop.ScreenSaver'
MAIN_OBJ = '/org/freedesktop/ScreenSaver'
MAIN_IFACE = 'org.freedesktop.ScreenSaver'
SYSTEM_BUS = False

# Shared by both objects, as one service's state. The first cookie is far
# from 0 and 1, so that a caller that gives back a made-up cookie does not
# match by chance.
inhibitors = {}
next_cookie = [4096]
slow = {'delay_s': 0.0, 'started': '', 'answer': ''}


def inhibit(_, application, reason):
    if slow['started']:
        with open(slow['started'], 'w', encoding='utf-8'):
            pass
    time.sleep(slow['delay_s'])
    if slow['answer'] == 'string':
        return 'a cookie'
    if slow['answer']:
        raise dbus.exceptions.DBusException(slow['answer'],
                                            name='org.freedesktop.ScreenSaver.Error.Refused')
    cookie = next_cookie[0]
    next_cookie[0] += 7
    inhibitors[cookie] = (application, reason)
    return dbus.UInt32(cookie)


def uninhibit(_, cookie):
    if int(cookie) not in inhibitors:
        raise dbus.exceptions.DBusException(f'no inhibitor with cookie {cookie}',
                                            name='org.freedesktop.ScreenSaver.Error.NoSuchCookie')
    del inhibitors[int(cookie)]


METHODS = [
    ('Inhibit', 'ss', 'u', inhibit),
    ('UnInhibit', 'u', '', uninhibit),
    ('SimulateUserActivity', '', '', ''),
    ('GetSessionIdleTime', '', 'u', 'ret = dbus.UInt32(0)'),
    ('GetActive', '', 'b', 'ret = False'),
]


def load(mock, parameters):
    slow['delay_s'] = float(parameters.get('inhibit_delay_s', 0))
    slow['started'] = str(parameters.get('inhibit_started', ''))
    slow['answer'] = str(parameters.get('inhibit_answer', ''))
    methods = [m for m in METHODS
               if parameters.get('simulates', True) or m[0] != 'SimulateUserActivity']
    if slow['answer'] == 'string':
        methods[0] = ('Inhibit', 'ss', 's', inhibit)
    mock.AddMethods(MAIN_IFACE, methods)
    mock.AddObject('/ScreenSaver', MAIN_IFACE, {}, methods)


@dbus.service.method(MOCK_IFACE, in_signature='', out_signature='a(uss)')
def GetInhibitors(_):
    return [(dbus.UInt32(c), a, r) for c, (a, r) in sorted(inhibitors.items())]


@dbus.service.method(MOCK_IFACE, in_signature='', out_signature='')
def ReleaseName(self):
    self.connection.release_name(BUS_NAME)
