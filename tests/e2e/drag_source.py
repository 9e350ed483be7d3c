"""Another program on the test desktop that files are dragged from, as from a file manager: a
small window, kept above the others, whose whole area is a drag source offering the file URIs
given as arguments (as text/uri-list, and as text). Prints "ready" once shown, and one JSON line
for each drag that ends, saying whether the target took the drop and finished it."""
import json
import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, Gtk  # noqa: E402

URIS = sys.argv[1:]


def report(obj):
    sys.stdout.write(json.dumps(obj) + "\n")
    sys.stdout.flush()


def main():
    window = Gtk.Window(title="Quelt Test Drag Source")
    window.set_default_size(160, 160)
    window.set_keep_above(True)
    area = Gtk.EventBox()
    area.add(Gtk.Label(label="files"))
    window.add(area)
    targets = Gtk.TargetList.new([])
    targets.add_uri_targets(0)
    targets.add_text_targets(1)
    area.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [], Gdk.DragAction.COPY)
    area.drag_source_set_target_list(targets)

    def data_get(_widget, _context, data, info, _time):
        if info == 0:
            data.set_uris(URIS)
        else:
            data.set_text("\n".join(URIS), -1)

    area.connect("drag-data-get", data_get)
    area.connect("drag-end", lambda _widget, context: report({"drag_end": True,
                                                              "dropped": Gdk.drag_drop_succeeded(context)}))
    window.connect("destroy", Gtk.main_quit)
    window.connect("map-event", lambda *_: report({"ready": True}))
    window.show_all()
    Gtk.main()


if __name__ == "__main__":
    main()
