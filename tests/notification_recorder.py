"""A desktop notification service for the real-terminal tests.

Owns org.freedesktop.Notifications on the session bus that
DBUS_SESSION_BUS_ADDRESS names and appends the summary and body of every
notification to the log given as its argument, one "SUMMARY<TAB>BODY" line
each. Prints "ready" once it owns the name.
"""

import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

INTERFACE = "org.freedesktop.Notifications"


class Notifications(dbus.service.Object):
    def __init__(self, bus, log):
        super().__init__(bus, "/org/freedesktop/Notifications")
        self.log = log
        self.last_id = 0

    @dbus.service.method(INTERFACE, in_signature="susssasa{sv}i", out_signature="u")
    def Notify(self, app, replaces_id, icon, summary, body, actions, hints, timeout):
        self.log.write(summary + "\t" + body + "\n")
        self.log.flush()
        self.last_id += 1
        return self.last_id

    @dbus.service.method(INTERFACE, out_signature="as")
    def GetCapabilities(self):
        return ["body"]

    @dbus.service.method(INTERFACE, out_signature="ssss")
    def GetServerInformation(self):
        return ("notification-recorder", "harbor-bell tests", "1", "1.2")

    @dbus.service.method(INTERFACE, in_signature="u")
    def CloseNotification(self, notification_id):
        pass


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    with open(sys.argv[1], "a", encoding="utf-8") as log:
        # Both must stay referenced while the loop runs.
        name = dbus.service.BusName(INTERFACE, bus, do_not_queue=True)
        service = Notifications(bus, log)
        print("ready", flush=True)
        GLib.MainLoop().run()


if __name__ == "__main__":
    main()
