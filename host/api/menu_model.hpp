#pragma once
// Menus of the page API as plain values: menus and items held in the resource table, built
// from the page's descriptions, edited by position, and watched by the renderings (GTK menu
// shells, the tray's published menus), which the model tells of every change.
//
// A submenu item owns the menu of its items. One item may stand in several menus, so menus
// form a graph without cycles: no menu may contain itself, directly or through a submenu.
// No chain of submenus goes deeper than kMaxMenuDepth, and no menu shows more than
// kMaxShownItems items with those of its submenus, so every walk over a menu (a rendering,
// a search by id) is short. Errors are the page's: every failing operation throws ArgError with the text the
// command gives back.

#include "host/api/image.hpp"
#include "host/api/resources.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quelt::host {

class Menu;

enum class ItemKind { normal, check, submenu, separator, predefined };

// The deepest chain of menus: a menu with only plain items has depth 1, a menu with a
// submenu of plain items depth 2.
inline constexpr std::size_t kMaxMenuDepth = 64;
// The most items one menu shows, its submenus' included, each counted once for every place
// it stands in: an item shared by two submenus counts twice.
inline constexpr std::size_t kMaxShownItems = 4096;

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
  // A separator, or the predefined one.
  bool is_separator() const;

 private:
  friend class Menu;
  friend class MenuModel;
  std::vector<const Menu*> parents_;  // one entry for each place the item stands in a menu
};

class Menu : public Resource {
 public:
  ResourceId rid = 0;
  std::string id;

  ~Menu() override;
  const std::vector<std::shared_ptr<MenuItem>>& items() const { return items_; }

 private:
  friend class MenuItem;
  friend class MenuModel;
  std::vector<std::shared_ptr<MenuItem>> items_;
  const MenuItem* owner_ = nullptr;  // the submenu item whose items these are
};

// What changed: one menu's list of items, or one item's own state.
struct MenuChange {
  const Menu* menu = nullptr;
  const MenuItem* item = nullptr;
};
using MenuObserver = std::function<void(const MenuChange&)>;

// The JSON description of an item: {rid, id, kind, text, enabled, checked?, item?, accelerator?}.
Json item_json(const MenuItem& item);
Json items_json(const Menu& menu);

// The item with this id in the menu or its submenus, depth first; nullptr when none has it.
const MenuItem* find_by_id(const Menu& menu, std::string_view id);

// The two menus of the default menu bar: File (Close Window, Quit) and Edit.
Json default_menu_spec();

// The menus of one host and the observers of their changes.
class MenuModel {
 public:
  // Makes a menu of the described items; id empty: a generated one. Items are described as
  // {"rid"} for an existing item, {"item": name} for a predefined one, {"text", "items": [...]}
  // for a submenu, {"text", "checked"} for a check item and {"text"} for a plain one; "id",
  // "enabled", "accelerator" and "icon" (an image rid) are optional. Items are made in the
  // table as they are read; on an error they are taken out again, so a refused description
  // leaves nothing behind.
  std::shared_ptr<Menu> create(ResourceTable& table, const Json& specs, std::string id, std::string_view command);

  // The menu a command names by rid: a menu, or a submenu item's items.
  static std::shared_ptr<Menu> menu_at(const ResourceTable& table, ResourceId rid);

  // Refuses a position past the end of the menu: "position is out of range".
  static void check_position(const Menu& menu, std::uint64_t position);

  // Builds the described items and puts them into the menu at position (at most its size),
  // refusing a submenu that would contain the menu. Returns the items put in.
  std::vector<std::shared_ptr<MenuItem>> insert(ResourceTable& table, Menu& menu, std::uint64_t position,
                                                const Json& specs, std::string_view command);

  // Takes the item out of the menu (its first place there).
  void remove(Menu& menu, ResourceId item);
  // Takes out the item at position; nullptr when there is none.
  std::shared_ptr<MenuItem> remove_at(Menu& menu, std::uint64_t position);

  // Closes the resource rid in the table. A menu takes with it the items that stand in no
  // other menu, and theirs in turn: nothing of a closed menu answers by its id any more,
  // while an item the page also put elsewhere stays. False when no resource has this id.
  static bool close(ResourceTable& table, ResourceId rid);

  // Tells the observers that the item's own state changed.
  void item_changed(const MenuItem& item);

  // Observers stay registered while they live.
  void observe(std::weak_ptr<MenuObserver> observer);
  // The observers registered, those that went and are not let go yet included.
  std::size_t observer_count() const;

 private:
  std::vector<std::shared_ptr<MenuItem>> build(ResourceTable& table, const Json& specs, std::size_t depth,
                                               std::string_view command);
  std::shared_ptr<MenuItem> build_item(ResourceTable& table, const Json& spec, std::size_t depth,
                                       std::string_view command);
  // Runs body, a build that adds items to the table; when it throws, those items go again.
  template <class F>
  auto all_or_nothing(ResourceTable& table, F body);
  void place(Menu& menu, std::size_t at, const std::vector<std::shared_ptr<MenuItem>>& items);
  void unplace(Menu& menu, std::size_t at, std::size_t count);
  // Whether every menu that shows menu (it, and each above it) shows at most kMaxShownItems.
  static bool within_shown_limit(const Menu& menu);
  void notify(const MenuChange& change);
  void forget_expired_observers();

  // The items the current build made, taken out of the table again when it fails.
  std::vector<ResourceId> made_;
  std::vector<std::weak_ptr<MenuObserver>> observers_;
  std::uint64_t generated_ids_ = 0;
};

}  // namespace quelt::host
