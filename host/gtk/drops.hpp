#pragma once
// The engine glue of dropped files (host/desktop/drops.hpp): the drop script in the window's
// top-level documents, the dropped URI list as the engine receives it, and the files read and
// handed to the page just before the engine delivers the drop.

#include "host/gtk/window_controller.hpp"

namespace quelt::host {

// Gives the drop events of the window's top-level documents the files dropped from other
// programs. Call before its view loads anything.
void attach_drop_files(WindowController& window);

}  // namespace quelt::host
