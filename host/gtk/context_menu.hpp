#pragma once
// The web view's context menu, with only what works in the shell: the engine's items that
// would open a bare window of their own or start a download no click of the user's started
// (which the shell's rules turn away) are not offered, and "Open Link" does what a click on
// the link does (another site opens in the system browser).

#include "host/gtk/window_controller.hpp"

namespace quelt::host {

void attach_context_menu(WindowController& window);

}  // namespace quelt::host
