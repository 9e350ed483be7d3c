"""A minimal StatusNotifierWatcher for the tray tests: owns the watcher name on the session
bus, and for each item that registers prints one JSON line with the item's properties read
back over D-Bus, then calls the item's Activate(x, y) when --activate is given. An item
registers by bus name (its object at /StatusNotifierItem) or by object path (at that path on
the caller's connection)."""
import argparse
import json
import sys

from gi.repository import Gio, GLib

XML = """<node><interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
  <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
</interface></node>"""

PROPS = ["Id", "Category", "Title", "Status", "ToolTip", "IconPixmap", "Menu", "ItemIsMenu"]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--activate", action="store_true")
    opts = ap.parse_args()
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    info = Gio.DBusNodeInfo.new_for_xml(XML).interfaces[0]
    items = []
    loop = GLib.MainLoop()

    def report(obj):
        sys.stdout.write(json.dumps(obj) + "\n")
        sys.stdout.flush()

    def read_item(service, path, tries=0):
        # An item's menu is exported a moment after the item itself: try again shortly.
        try:
            read_whole_item(service, path)
        except GLib.Error:
            if tries < 50:
                GLib.timeout_add(100, read_item, service, path, tries + 1)
        return False

    def read_whole_item(service, path):
        props = {}
        for name in PROPS:
            v = bus.call_sync(service, path, "org.freedesktop.DBus.Properties", "Get",
                              GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", name)), None,
                              Gio.DBusCallFlags.NONE, 5000, None).unpack()[0]
            if name == "IconPixmap":
                v = [[w, h, list(data)] for (w, h, data) in v]
            props[name] = v
        menu_path = props["Menu"]
        layout = bus.call_sync(service, menu_path, "com.canonical.dbusmenu", "GetLayout",
                               GLib.Variant("(iias)", (0, -1, [])), None, Gio.DBusCallFlags.NONE, 5000,
                               None).unpack()
        props["menu_labels"] = [child[1].get("label") for child in layout[1][2]]
        report({"registered": service + path, "props": props})
        if opts.activate:
            bus.call_sync(service, path, "org.kde.StatusNotifierItem", "Activate",
                          GLib.Variant("(ii)", (5, 6)), None, Gio.DBusCallFlags.NONE, 5000, None)
            report({"activated": service + path})
        return False

    def on_call(conn, sender, path, iface, method, params, invocation):
        if method == "RegisterStatusNotifierItem":
            given = params.unpack()[0]
            service, item_path = (sender, given) if given.startswith("/") else (given, "/StatusNotifierItem")
            if service + item_path not in items:
                items.append(service + item_path)
                GLib.idle_add(read_item, service, item_path)
        invocation.return_value(None)

    def on_get(conn, sender, path, iface, prop):
        return {"RegisteredStatusNotifierItems": GLib.Variant("as", items),
                "IsStatusNotifierHostRegistered": GLib.Variant("b", True),
                "ProtocolVersion": GLib.Variant("i", 0)}[prop]

    bus.register_object("/StatusNotifierWatcher", info, on_call, on_get, None)

    def acquired(*_):
        report({"ready": True})

    Gio.bus_own_name_on_connection(bus, "org.kde.StatusNotifierWatcher", Gio.BusNameOwnerFlags.NONE, acquired, None)
    loop.run()


if __name__ == "__main__":
    main()
