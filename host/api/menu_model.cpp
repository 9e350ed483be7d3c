/*
 * Builds menus and items from JSON descriptions, registers them in a resource table, edits them by
 * position and tells observers about changes. Both create and insert run build inside
 * all_or_nothing, link the results with place and then test the shown-item limit; a throw on the
 * way closes the items listed in made_. Downward links are shared_ptrs, while parents_ and owner_
 * point upward as raw pointers that the destructors clean up. Every edit of items_ must therefore
 * be matched in parents_, because the depth, limit and close logic climbs or counts those upward
 * links.
 */
#include "host/api/menu_model.hpp"

#include "call/args.hpp"
#include "host/api/accelerator.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace quelt::host {

namespace {

struct Predefined {
  const char* name;
  const char* text;
};
constexpr Predefined kPredefined[] = {
    {"Separator", ""},  {"Copy", "Copy"},       {"Cut", "Cut"},           {"Paste", "Paste"},
    {"SelectAll", "Select All"}, {"Undo", "Undo"}, {"Redo", "Redo"},     {"CloseWindow", "Close Window"},
    {"Quit", "Quit"},
};

// The match is exact, case included, so "quit" finds nothing. The result points into the constant
// table and stays valid for the whole run.
const Predefined* find_predefined(std::string_view name) {
  for (const Predefined& p : kPredefined) {
    if (name == p.name) return &p;
  }
  return nullptr;
}

// The members of a JSON object, without copying: nullptr when absent or null.
const Json* member(const Json& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() || it->is_null() ? nullptr : &*it;
}

// How many menus deep the chain below menu goes, counting menu itself. Shared items are
// walked once.
std::size_t depth_below(const Menu& menu, std::unordered_map<const Menu*, std::size_t>& seen) {
  if (auto it = seen.find(&menu); it != seen.end()) return it->second;
  std::size_t depth = 1;
  for (const auto& item : menu.items()) {
    // A menu with no submenus gives 1, and each level adds one: a menu holding a submenu that
    // holds a submenu of plain items gives 3.
    if (item->children) depth = std::max(depth, 1 + depth_below(*item->children, seen));
  }
  seen.emplace(&menu, depth);
  return depth;
}

// How many items a full rendering of menu shows, up to just past kMaxShownItems.
std::size_t shown_items(const Menu& menu, std::unordered_map<const Menu*, std::size_t>& seen) {
  if (auto it = seen.find(&menu); it != seen.end()) return it->second;
  std::size_t n = 0;
  for (const auto& item : menu.items()) {
    // The map saves the walk, not the count: a submenu of 3 items standing at two places of a menu
    // adds 2 * (1 + 3) = 8.
    n += 1 + (item->children ? shown_items(*item->children, seen) : 0);
    // A count cut off here is already over the limit, and so is that of every menu that adds it,
    // so the shortened number still gives the right verdict.
    if (n > kMaxShownItems) break;
  }
  seen.emplace(&menu, n);
  return n;
}

// Whether target is from, or is reached from it through submenus.
bool reaches(const Menu& from, const Menu* target, std::unordered_set<const Menu*>& seen) {
  if (&from == target) return true;
  // A menu met before was already searched without success, since a hit ends the whole search, so
  // it need not be walked again.
  if (!seen.insert(&from).second) return false;
  for (const auto& item : from.items()) {
    if (item->children && reaches(*item->children, target, seen)) return true;
  }
  return false;
}

ArgError too_many_shown(std::string_view command, const Json& specs) {
  return Args(command, specs).invalid("items", "a menu shows at most " + std::to_string(kMaxShownItems) +
                                                   " items, those of its submenus included");
}

}  // namespace

// build_item makes a separator as a predefined item named "Separator", so a test of kind alone
// would miss it.
bool MenuItem::is_separator() const {
  return kind == ItemKind::separator || (kind == ItemKind::predefined && predefined == "Separator");
}

// A submenu can outlive its item, because menu_at hands out shared ownership of it. Clearing
// owner_ keeps later upward walks from following a dead pointer; the menu then counts as a topmost
// one.
MenuItem::~MenuItem() {
  if (children) children->owner_ = nullptr;
}

// Items may live on in the table or in other menus. An item standing here twice is met twice in
// items_, and each time loses one parents_ entry, so all entries for this menu go.
Menu::~Menu() {
  for (const auto& item : items_) {
    auto& p = item->parents_;
    if (auto it = std::find(p.begin(), p.end(), this); it != p.end()) p.erase(it);
  }
}

bool MenuModel::close(ResourceTable& table, ResourceId rid) {
  // The ids of the items only `menu` holds, and of those in their submenus, depth first.
  std::vector<ResourceId> items;
  // Collecting comes before any closing, because closing the menu may destroy it together with the
  // links this walk reads.
  auto held_only_by = [&items](const Menu& menu, auto& self) -> void {
    for (const auto& item : menu.items_) {
      const auto& parents = item->parents_;
      // The test is for a different parent, not for the number of entries: an item standing twice
      // in this menu alone still goes. Its id is then listed twice, and the result of the second
      // close is ignored.
      if (std::any_of(parents.begin(), parents.end(), [&menu](const Menu* p) { return p != &menu; })) continue;
      items.push_back(item->rid);
      if (item->children) self(*item->children, self);
    }
  };
  if (auto menu = table.get<Menu>(rid)) held_only_by(*menu, held_only_by);
  // An id the table doesn't know ends here. For a resource that is not a menu the list is empty,
  // so just that resource is closed.
  if (!table.close(rid)) return false;
  for (ResourceId item : items) table.close(item);
  return true;
}

Json item_json(const MenuItem& item) {
  // Indexed by the numeric value of ItemKind, so the order must follow the enum, and a new kind
  // needs its name at the same place.
  static const char* kinds[] = {"Normal", "Check", "Submenu", "Separator", "Predefined"};
  Json j{{"rid", item.rid},     {"id", item.id}, {"kind", kinds[static_cast<int>(item.kind)]},
         {"text", item.text},   {"enabled", item.enabled}};
  if (item.kind == ItemKind::check) j["checked"] = item.checked;
  if (item.kind == ItemKind::predefined) j["item"] = item.predefined;
  if (!item.accelerator.empty()) j["accelerator"] = item.accelerator;
  return j;
}

// The list is flat: a submenu item appears with its own fields, but its children are not written
// out.
Json items_json(const Menu& menu) {
  Json list = Json::array();
  for (const auto& item : menu.items()) list.push_back(item_json(*item));
  return list;
}

// An item is tested before its submenu, and the first match wins when ids repeat. The pointer
// doesn't own the item, so it is good only while something else keeps the item alive.
const MenuItem* find_by_id(const Menu& menu, std::string_view id) {
  for (const auto& item : menu.items()) {
    if (item->id == id) return item.get();
    if (item->children) {
      if (const MenuItem* found = find_by_id(*item->children, id)) return found;
    }
  }
  return nullptr;
}

// Written in the form build reads, so it can be given to create as specs. The double braces
// matter: {{"item", "Quit"}} is an object with one key, while {"item", "Quit"} would become an
// array of two strings.
Json default_menu_spec() {
  return Json::array({
      {{"text", "File"}, {"items", Json::array({{{"item", "CloseWindow"}}, {{"item", "Quit"}}})}},
      {{"text", "Edit"},
       {"items", Json::array({{{"item", "Undo"}}, {{"item", "Redo"}}, {{"item", "Separator"}}, {{"item", "Cut"}},
                              {{"item", "Copy"}}, {{"item", "Paste"}}, {{"item", "Separator"}},
                              {{"item", "SelectAll"}}})}},
  });
}

// made_ is one list for the whole model, so calls must not nest: an inner call would clear what
// the outer one has to undo. Existing items taken by rid are never put in made_ and survive a
// failure.
template <class F>
auto MenuModel::all_or_nothing(ResourceTable& table, F body) {
  made_.clear();
  try {
    auto result = body();
    made_.clear();
    return result;
  } catch (...) {
    for (ResourceId rid : made_) table.close(rid);
    made_.clear();
    throw;
  }
}

std::shared_ptr<Menu> MenuModel::create(ResourceTable& table, const Json& specs, std::string id,
                                        std::string_view command) {
  auto menu = std::make_shared<Menu>();
  all_or_nothing(table, [&] {
    // If this throws, the local menu dies with the call and ~Menu removes its parents_ entries
    // from reused items, so create needs no unplace.
    place(*menu, 0, build(table, specs, 1, command));
    if (!within_shown_limit(*menu)) throw too_many_shown(command, specs);
    // all_or_nothing keeps the result of body in a variable, so body has to return something.
    return true;
  });
  // The counter moves only when no id was given: the first such menu is "menu-1".
  menu->id = id.empty() ? "menu-" + std::to_string(++generated_ids_) : std::move(id);
  menu->rid = table.add(menu);
  return menu;
}

std::shared_ptr<Menu> MenuModel::menu_at(const ResourceTable& table, ResourceId rid) {
  if (auto menu = table.get<Menu>(rid)) return menu;
  // The menu of a submenu item is not added to the table by build_item and keeps rid 0, so the
  // item's rid is the way to it.
  if (auto item = table.get<MenuItem>(rid); item && item->children) return item->children;
  throw ArgError(invalid_resource_text(rid));
}

void MenuModel::check_position(const Menu& menu, std::uint64_t position) {
  // A position equal to the size is allowed and means appending: a menu of 3 items takes 0 to 3.
  if (position > menu.items().size()) throw ArgError("position is out of range");
}

std::vector<std::shared_ptr<MenuItem>> MenuModel::insert(ResourceTable& table, Menu& menu, std::uint64_t position,
                                                         const Json& specs, std::string_view command) {
  // Checked before the build, so a bad position makes no items.
  check_position(menu, position);
  // How deep menu itself sits: the longest chain of submenus above it.
  std::unordered_map<const Menu*, std::size_t> above;
  std::function<std::size_t(const Menu&)> depth_of = [&](const Menu& m) -> std::size_t {
    if (auto it = above.find(&m); it != above.end()) return it->second;
    std::size_t depth = 1;
    if (m.owner_ != nullptr) {
      // An item may stand in several menus, so the longest way up counts. A menu without an owner,
      // or whose owner stands nowhere, has depth 1.
      for (const Menu* parent : m.owner_->parents_) depth = std::max(depth, 1 + depth_of(*parent));
    }
    above.emplace(&m, depth);
    return depth;
  };
  auto items = all_or_nothing(table, [&] {
    auto items = build(table, specs, depth_of(menu), command);
    for (const auto& item : items) {
      std::unordered_set<const Menu*> seen;
      // A cycle can only come from an existing item taken by rid, at any level of the description.
      // This has to precede place, because the recursive walks would not end on a cycle.
      if (item->children && reaches(*item->children, &menu, seen)) throw ArgError("a submenu cannot contain itself");
    }
    place(menu, static_cast<std::size_t>(position), items);
    if (!within_shown_limit(menu)) {
      // This menu belongs to the caller and outlives the error, so the items must be taken out by
      // hand before the throw.
      unplace(menu, static_cast<std::size_t>(position), items.size());
      throw too_many_shown(command, specs);
    }
    return items;
  });
  // Told once for the whole batch and after the rollback scope, so observers see the finished menu
  // and an exception from one of them doesn't undo the insert.
  notify({&menu, nullptr});
  return items;
}

void MenuModel::remove(Menu& menu, ResourceId rid) {
  auto& items = menu.items_;
  auto it = std::find_if(items.begin(), items.end(), [rid](auto& i) { return i->rid == rid; });
  if (it == items.end()) throw ArgError("the item is not in this menu");
  remove_at(menu, static_cast<std::uint64_t>(it - items.begin()));
}

std::shared_ptr<MenuItem> MenuModel::remove_at(Menu& menu, std::uint64_t position) {
  auto& items = menu.items_;
  if (position >= items.size()) return nullptr;
  // This copy keeps the item alive after the erase, for the parents_ edit and the caller. The item
  // is not closed in the table.
  auto item = items[position];
  items.erase(items.begin() + static_cast<std::ptrdiff_t>(position));
  auto& p = item->parents_;
  // Exactly one entry goes, so other places in the same menu stay recorded. place added an entry
  // for each place, so the search finds one.
  p.erase(std::find(p.begin(), p.end(), &menu));
  notify({&menu, nullptr});
  return item;
}

// The fields of MenuItem are public and changing them tells nobody, so code that changes one has
// to call this afterwards.
void MenuModel::item_changed(const MenuItem& item) { notify({nullptr, &item}); }

void MenuModel::observe(std::weak_ptr<MenuObserver> observer) {
  // Observers that went are let go here too, not only when a change is told: each tray icon
  // adds one, and icons can come and go many times between two changes of the menus. An
  // expired entry still holds its observer's memory (made together with its count).
  forget_expired_observers();
  observers_.push_back(std::move(observer));
}

void MenuModel::forget_expired_observers() {
  std::erase_if(observers_, [](auto& w) { return w.expired(); });
}

std::size_t MenuModel::observer_count() const { return observers_.size(); }

void MenuModel::notify(const MenuChange& change) {
  forget_expired_observers();
  // An observer may register others or edit menus, which changes observers_ during the loop;
  // iterating over a copy keeps the iterators valid.
  auto observers = observers_;
  for (auto& weak : observers) {
    // The lock holds the observer through its call and skips one that an earlier observer
    // destroyed.
    if (auto f = weak.lock()) (*f)(change);
  }
}

void MenuModel::place(Menu& menu, std::size_t at, const std::vector<std::shared_ptr<MenuItem>>& items) {
  menu.items_.insert(menu.items_.begin() + static_cast<std::ptrdiff_t>(at), items.begin(), items.end());
  for (const auto& item : items) item->parents_.push_back(&menu);
}

void MenuModel::unplace(Menu& menu, std::size_t at, std::size_t count) {
  auto first = menu.items_.begin() + static_cast<std::ptrdiff_t>(at);
  for (auto it = first; it != first + static_cast<std::ptrdiff_t>(count); ++it) {
    // parents_ is edited while the items are still in the list, and the range must be one that
    // place filled, or the search would find no entry to erase.
    auto& p = (*it)->parents_;
    p.erase(std::find(p.begin(), p.end(), &menu));
  }
  menu.items_.erase(first, first + static_cast<std::ptrdiff_t>(count));
}

bool MenuModel::within_shown_limit(const Menu& menu) {
  // The menus that show the most are the topmost ones above menu: those that stand in no
  // other menu. Each walk visits a menu once.
  std::unordered_set<const Menu*> visited;
  std::unordered_map<const Menu*, std::size_t> counted;
  std::vector<const Menu*> pending{&menu};
  while (!pending.empty()) {
    const Menu* m = pending.back();
    pending.pop_back();
    if (!visited.insert(m).second) continue;
    // A menu above shows at least as much as any menu inside it, so testing the tops is enough.
    // Ten items added to a submenu that stands twice in a bar add 20 to the bar's count.
    if (m->owner_ == nullptr || m->owner_->parents_.empty()) {
      if (shown_items(*m, counted) > kMaxShownItems) return false;
      continue;
    }
    for (const Menu* parent : m->owner_->parents_) pending.push_back(parent);
  }
  return true;
}

std::vector<std::shared_ptr<MenuItem>> MenuModel::build(ResourceTable& table, const Json& specs, std::size_t depth,
                                                        std::string_view command) {
  // Iterating over a JSON object would walk its values, so anything but an array is refused first.
  if (!specs.is_array()) throw ArgError("invalid menu items: " + describe_json(specs) + ", expected a sequence");
  std::vector<std::shared_ptr<MenuItem>> out;
  out.reserve(specs.size());
  for (const Json& spec : specs) out.push_back(build_item(table, spec, depth, command));
  return out;
}

// depth: how deep the menu the item goes into sits.
std::shared_ptr<MenuItem> MenuModel::build_item(ResourceTable& table, const Json& spec, std::size_t depth,
                                                std::string_view command) {
  if (!spec.is_object()) throw ArgError("invalid menu item: " + describe_json(spec) + ", expected a map");
  Args a(command, spec);
  const auto too_deep = [&] {
    return a.invalid("items", "menus nest at most " + std::to_string(kMaxMenuDepth) + " levels deep");
  };
  // A rid takes the existing item as it is, and the other keys of the description are ignored.
  if (auto rid = a.optional<std::uint64_t>("rid")) {
    auto item = table.require<MenuItem>(*rid);
    std::unordered_map<const Menu*, std::size_t> seen;
    // With a limit of 64, an item whose submenu is 4 deep may go into a menu at depth 60, but not
    // one that is 5 deep.
    if (item->children && depth + depth_below(*item->children, seen) > kMaxMenuDepth) throw too_deep();
    return item;
  }
  auto item = std::make_shared<MenuItem>();
  if (auto name = a.optional<std::string>("item")) {
    const Predefined* p = find_predefined(*name);
    if (p == nullptr) throw ArgError("unknown predefined menu item `" + *name + "`");
    item->kind = ItemKind::predefined;
    item->predefined = p->name;
    // Added before the remaining fields are read, because the default id needs the rid. Recording
    // it in made_ right after lets any later error take it out again.
    item->rid = table.add(item);
    made_.push_back(item->rid);
    item->text = a.optional<std::string>("text").value_or(p->text);
  } else {
    const Json* children = member(spec, "items");
    std::optional<bool> checked = a.optional<bool>("checked");
    // The presence of the keys decides, not their values: "checked": false still makes a check
    // item, and "items" wins over "checked", even with an empty list. A null "items" counts as
    // absent.
    item->kind = children ? ItemKind::submenu : checked ? ItemKind::check : ItemKind::normal;
    item->text = a.required<std::string>("text");
    item->checked = checked.value_or(false);
    item->rid = table.add(item);
    made_.push_back(item->rid);
    if (children) {
      // Refused before going down, so no description can make the walk deep.
      if (depth + 1 > kMaxMenuDepth) throw too_deep();
      auto sub = std::make_shared<Menu>();
      sub->id = "submenu-" + std::to_string(item->rid);
      sub->owner_ = item.get();
      place(*sub, 0, build(table, *children, depth + 1, command));
      item->children = std::move(sub);
    }
  }
  item->id = a.optional<std::string>("id").value_or(std::to_string(item->rid));
  item->enabled = a.optional<bool>("enabled").value_or(true);
  if (auto accel = a.optional<std::string>("accelerator")) {
    // The result serves only as a test; the item keeps the page's own spelling, which item_json
    // gives back.
    if (!toolkit_accelerator(*accel)) throw ArgError("invalid accelerator `" + *accel + "`");
    item->accelerator = *accel;
  }
  if (auto icon = a.optional<std::uint64_t>("icon")) item->icon = table.require<Image>(*icon);
  return item;
}

}  // namespace quelt::host
