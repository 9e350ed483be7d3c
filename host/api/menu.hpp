#pragma once
// Menus of the page API: a plain model of menus and items, held in the resource table, and
// its rendering into GTK menus and menu bars. The model is the truth; every GTK menu shell
// that shows a menu is rebuilt when the menu's items change, and every widget that shows an
// item is updated when the item changes. Tray icons publish the same model over D-Bus.

#include "host/api/image.hpp"
#include "host/api/resources.hpp"
#include "host/api/context.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quelt::host {

class Menu;

enum class ItemKind { normal, check, submenu, separator, predefined };

class MenuItem : public Resource {
 public:
  ItemKind kind = ItemKind::normal;
  ResourceId rid = 0;
  std::string id;
  std::string text;
  bool enabled = true;
  bool checked = false;
  std::string accelerator;          // as the page gave it; empty: none
  std::shared_ptr<Image> icon;      // nullptr: none
  std::string predefined;           // the native action of a predefined item
  std::shared_ptr<Menu> children;   // a submenu's items

  ~MenuItem() override;
  // Pushes the item's state into every widget that shows it, and tells the observers.
  void changed();

  std::vector<GtkWidget*> widgets;  // live renderings; each removes itself when destroyed
};

class Menu : public Resource {
 public:
  ResourceId rid = 0;
  std::string id;
  std::vector<std::shared_ptr<MenuItem>> items;

  ~Menu() override;
  // Rebuilds every shell that shows this menu, and tells the observers.
  void changed();

  std::vector<GtkMenuShell*> shells;  // live renderings
};

// Fills shell with widgets for the menu's items and keeps it in step with the menu. The
// shell holds a reference to the menu for as long as it lives.
void render_menu(const std::shared_ptr<Menu>& menu, GtkMenuShell* shell);

// Called after any menu or item changed, so the tray icons can republish their menus.
void add_menu_observer(std::weak_ptr<std::function<void()>> observer);

// The JSON description of an item: {rid, id, kind, text, enabled, checked?}.
Json item_json(const MenuItem& item);

// The event a click on an item sends to the pages, with the item's id as payload {"id"}.
inline constexpr std::string_view kMenuEvent = "quelt://menu-event";

// Runs what a click on this item does: a predefined action or the page's event.
void activate_item(const MenuItem& item);

}  // namespace quelt::host
