#pragma once
// The menus' GTK side: what a click on an item does. The menus themselves are plain values
// (menu_model.hpp); the menus group renders them into GTK menus and menu bars, and the tray
// icons publish them over D-Bus.

#include "host/api/context.hpp"
#include "host/api/menu_model.hpp"

#include <string_view>

namespace quelt::host {

// The event a click on an item sends to the pages, with the item's id as payload {"id"}.
inline constexpr std::string_view kMenuEvent = "quelt://menu-event";

// Runs what a click on this item does: a predefined action or the page's event.
void activate_item(HostContext& host, const MenuItem& item);

}  // namespace quelt::host
