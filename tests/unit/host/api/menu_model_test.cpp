#include "host/api/menu_model.hpp"

#include "call/json_text.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

using namespace quelt;
using namespace quelt::host;

namespace {

std::string refusal(const std::function<void()>& f) {
  try {
    f();
  } catch (const ArgError& e) {
    return e.what();
  }
  return "(no error)";
}

std::vector<std::string> texts(const Menu& menu) {
  std::vector<std::string> out;
  for (const auto& item : menu.items()) out.push_back(item->text);
  return out;
}

// Items that make a menu `depth` menus deep: a chain of submenus ending in one plain item.
Json chain(std::size_t depth) {
  Json items = Json::array({{{"text", "leaf"}}});
  for (std::size_t i = 1; i < depth; ++i) items = Json::array({{{"text", "level"}, {"items", std::move(items)}}});
  return items;
}

// What a full rendering of menu shows, counted place by place.
std::size_t shown_count(const Menu& menu) {
  std::size_t n = 0;
  for (const auto& item : menu.items()) n += 1 + (item->children ? shown_count(*item->children) : 0);
  return n;
}

struct MenuModelTest : ::testing::Test {
  ResourceTable table;
  MenuModel model;
  std::vector<std::string> seen;  // what the observer was told, in order
  std::shared_ptr<MenuObserver> observer = std::make_shared<MenuObserver>([this](const MenuChange& c) {
    seen.push_back(c.menu != nullptr ? "menu " + c.menu->id : "item " + c.item->text);
  });

  void SetUp() override { model.observe(observer); }

  std::shared_ptr<Menu> create(const Json& specs, std::string id = "") {
    return model.create(table, specs, std::move(id), "menu_new");
  }
  std::vector<std::shared_ptr<MenuItem>> insert(Menu& menu, std::uint64_t at, const Json& specs) {
    return model.insert(table, menu, at, specs, "menu_insert");
  }
};

TEST_F(MenuModelTest, BuildsNestedItemsFromTheirDescriptions) {
  auto icon = table.add(std::make_shared<Image>(1, 1, std::vector<std::uint8_t>(4)));
  auto menu = create(Json::array({
      {{"text", "File"}, {"id", "file"}, {"items", Json::array({
           {{"text", "Open"}, {"id", "open"}, {"accelerator", "CmdOrCtrl+O"}, {"icon", icon}},
           {{"text", "Recent"}, {"items", Json::array({{{"text", "a.txt"}, {"id", "recent-a"}, {"enabled", false}}})}},
       })}},
      {{"text", "Wrap"}, {"checked", true}},
      {{"item", "Separator"}},
      {{"item", "Copy"}, {"text", "Copy it"}},
  }), "main");
  EXPECT_EQ(menu->id, "main");
  EXPECT_EQ(table.get<Menu>(menu->rid), menu);
  ASSERT_EQ(texts(*menu), (std::vector<std::string>{"File", "Wrap", "", "Copy it"}));
  const MenuItem& file = *menu->items()[0];
  EXPECT_EQ(file.kind, ItemKind::submenu);
  ASSERT_TRUE(file.children);
  EXPECT_EQ(texts(*file.children), (std::vector<std::string>{"Open", "Recent"}));
  EXPECT_EQ(table.get<MenuItem>(file.rid).get(), &file);
  // The submenu's items are reached through its item's rid.
  EXPECT_EQ(MenuModel::menu_at(table, file.rid), file.children);

  const MenuItem* a = find_by_id(*menu, "recent-a");
  ASSERT_NE(a, nullptr);
  EXPECT_FALSE(a->enabled);
  EXPECT_EQ(find_by_id(*menu, "nope"), nullptr);
  EXPECT_EQ(find_by_id(*menu, "open")->icon, table.get<Image>(icon));

  EXPECT_EQ(item_json(*menu->items()[1]), (Json{{"rid", menu->items()[1]->rid}, {"id", std::to_string(menu->items()[1]->rid)},
                                                 {"kind", "Check"}, {"text", "Wrap"}, {"enabled", true}, {"checked", true}}));
  EXPECT_TRUE(menu->items()[2]->is_separator());
  EXPECT_EQ(items_json(*file.children)[0]["accelerator"], "CmdOrCtrl+O");
  EXPECT_EQ(item_json(*menu->items()[3])["item"], "Copy");
  // A new menu tells no one: nothing shows it yet.
  EXPECT_TRUE(seen.empty());

  auto fallback = create(default_menu_spec());
  EXPECT_EQ(texts(*fallback), (std::vector<std::string>{"File", "Edit"}));
  EXPECT_EQ(fallback->id.rfind("menu-", 0), 0u);
  EXPECT_EQ(texts(*fallback->items()[0]->children), (std::vector<std::string>{"Close Window", "Quit"}));
}

TEST_F(MenuModelTest, ClosingAMenuClosesTheItemsNoOtherMenuHolds) {
  auto shared = create(Json::array({{{"text", "Shared"}}}));
  const ResourceId shared_item = shared->items()[0]->rid;
  auto menu = create(Json::array({{{"text", "Plain"}},
                                  {{"text", "Sub"}, {"items", Json::array({{{"text", "Deep"}}})}},
                                  {{"rid", shared_item}}}));
  const ResourceId plain = menu->items()[0]->rid, sub = menu->items()[1]->rid;
  const ResourceId deep = menu->items()[1]->children->items()[0]->rid;
  const std::size_t before = table.size();
  ASSERT_TRUE(MenuModel::close(table, menu->rid));
  for (ResourceId gone : {menu->rid, plain, sub, deep}) EXPECT_FALSE(table.contains(gone)) << gone;
  EXPECT_TRUE(table.contains(shared_item));  // also in another menu
  EXPECT_EQ(table.size(), before - 4);
  // The menu lives on while something else holds it; its items with it.
  EXPECT_EQ(texts(*menu), (std::vector<std::string>{"Plain", "Sub", "Shared"}));
  EXPECT_FALSE(MenuModel::close(table, menu->rid));
  EXPECT_TRUE(MenuModel::close(table, shared_item));  // an item alone closes like any resource
}

TEST_F(MenuModelTest, RefusesBadDescriptions) {
  auto plain = table.add(std::make_shared<MenuItem>());
  const std::string not_image = "resource id " + std::to_string(plain) + " is invalid";  // an item is no image
  const std::pair<Json, std::string> cases[] = {
      {Json::object(), "invalid menu items: map, expected a sequence"},
      {Json::array({5}), "invalid menu item: integer `5`, expected a map"},
      {Json::array({{{"item", "Bogus"}}}), "unknown predefined menu item `Bogus`"},
      {Json::array({{{"text", "a"}, {"accelerator", "Hyper+A"}}}), "invalid accelerator `Hyper+A`"},
      {Json::array({{{"rid", 999u}}}), "resource id 999 is invalid"},
      {Json::array({{{"text", "a"}, {"icon", plain}}}), not_image},
      {Json::array({{{"text", "a"}, {"items", Json::array({{{"id", "x"}}})}}}),
       "invalid args `text` for command `menu_new`: command menu_new missing required key text"},
  };
  const std::size_t resources = table.size();
  for (const auto& c : cases) {
    // The items read before the fault are taken out again.
    Json specs = Json::array({{{"text", "ok"}, {"items", Json::array({{{"text", "ok too"}}})}}});
    specs.insert(specs.end(), c.first.begin(), c.first.end());
    EXPECT_EQ(refusal([&] { create(c.first.is_array() ? specs : c.first); }), c.second) << c.first;
    EXPECT_EQ(table.size(), resources) << c.first;
  }
  EXPECT_EQ(refusal([&] { MenuModel::menu_at(table, plain); }), "resource id " + std::to_string(plain) + " is invalid");
}

TEST_F(MenuModelTest, InsertsAndRemovesAtPositions) {
  auto menu = create(Json::array({{{"text", "a"}}, {{"text", "d"}}}), "m");
  auto put = insert(*menu, 1, Json::array({{{"text", "b"}}, {{"text", "c"}}}));
  ASSERT_EQ(put.size(), 2u);
  EXPECT_EQ(put[0]->text, "b");
  EXPECT_EQ(texts(*menu), (std::vector<std::string>{"a", "b", "c", "d"}));
  insert(*menu, 0, Json::array({{{"text", "front"}}}));
  insert(*menu, menu->items().size(), Json::array({{{"text", "back"}}}));
  EXPECT_EQ(texts(*menu), (std::vector<std::string>{"front", "a", "b", "c", "d", "back"}));
  EXPECT_EQ(refusal([&] { insert(*menu, 7, Json::array({{{"text", "x"}}})); }), "position is out of range");
  EXPECT_EQ(menu->items().size(), 6u);

  // The same item may stand twice in a menu; removing it by rid takes out its first place.
  insert(*menu, 6, Json::array({{{"rid", put[0]->rid}}}));
  model.remove(*menu, put[0]->rid);
  EXPECT_EQ(texts(*menu), (std::vector<std::string>{"front", "a", "c", "d", "back", "b"}));
  EXPECT_EQ(refusal([&] { model.remove(*menu, 12345); }), "the item is not in this menu");

  auto taken = model.remove_at(*menu, 0);
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->text, "front");
  EXPECT_EQ(model.remove_at(*menu, 5), nullptr);  // past the end: nothing
  EXPECT_EQ(texts(*menu), (std::vector<std::string>{"a", "c", "d", "back", "b"}));

  model.item_changed(*put[1]);
  EXPECT_EQ(seen, (std::vector<std::string>{"menu m", "menu m", "menu m", "menu m", "menu m", "menu m", "item c"}));
  // Observers that are gone are not called.
  observer.reset();
  model.remove_at(*menu, 0);
  EXPECT_EQ(seen.size(), 7u);
}

// Each tray icon observes the menus while it lives; icons that come and go without any
// change of the menus in between must not leave their observers behind.
TEST_F(MenuModelTest, ObserversThatWentAreLetGoWithoutAChangeOfTheMenus) {
  for (int i = 0; i < 100; ++i) {
    auto passing = std::make_shared<MenuObserver>([](const MenuChange&) {});
    model.observe(passing);
  }
  auto last = std::make_shared<MenuObserver>([](const MenuChange&) {});
  model.observe(last);
  EXPECT_EQ(model.observer_count(), 2u);  // the fixture's and the last one
}

TEST_F(MenuModelTest, NoMenuContainsItself) {
  auto menu = create(Json::array({{{"text", "outer"}, {"items", Json::array({{{"text", "inner"}, {"items", Json::array()}}})}}}));
  auto outer = menu->items()[0];
  auto inner = outer->children->items()[0];
  const std::pair<std::shared_ptr<Menu>, Json> cycles[] = {
      {outer->children, Json::array({{{"rid", outer->rid}}})},  // into its own items
      {inner->children, Json::array({{{"rid", outer->rid}}})},  // two levels down
      // A new submenu that holds an item whose submenu holds the target.
      {inner->children, Json::array({{{"text", "new"}, {"items", Json::array({{{"rid", outer->rid}}})}}})},
  };
  for (const auto& [target, specs] : cycles) {
    const std::size_t before = target->items().size();
    Menu& into = *target;
    const Json& what = specs;
    EXPECT_EQ(refusal([&] { insert(into, 0, what); }), "a submenu cannot contain itself") << specs;
    EXPECT_EQ(target->items().size(), before);  // a refused insertion changes nothing
  }
  // Sharing without a cycle is fine: the inner submenu also stands in the top menu.
  insert(*menu, 1, Json::array({{{"rid", inner->rid}}}));
  EXPECT_EQ(menu->items()[1], inner);
}

TEST_F(MenuModelTest, MenusNestAtMostSixtyFourDeep) {
  const std::string too_deep = "invalid args `items` for command `menu_new`: menus nest at most 64 levels deep";
  EXPECT_EQ(kMaxMenuDepth, 64u);
  auto deepest = create(chain(64));
  EXPECT_EQ(refusal([&] { create(chain(65)); }), too_deep);
  // Far deeper descriptions are refused as soon as the limit is passed, without walking on.
  EXPECT_EQ(refusal([&] { create(chain(100000)); }), too_deep);

  // Insertion counts the depth above the target and below what goes in.
  const MenuItem* item = deepest->items()[0].get();
  std::shared_ptr<Menu> last;
  while (item->children) {
    last = item->children;
    item = last->items()[0].get();
  }
  EXPECT_EQ(refusal([&] { insert(*last, 0, Json::array({{{"text", "s"}, {"items", Json::array()}}})); }),
            "invalid args `items` for command `menu_insert`: menus nest at most 64 levels deep");
  auto two_deep = create(chain(2));
  auto sub = two_deep->items()[0];
  EXPECT_EQ(refusal([&] { insert(*last, 0, Json::array({{{"rid", sub->rid}}})); }),
            "invalid args `items` for command `menu_insert`: menus nest at most 64 levels deep");
  insert(*last, 0, Json::array({{{"text", "plain"}}}));  // a plain item adds no level
  // A shallow menu takes the 63-deep chain of the deepest one below its top.
  auto top = create(Json::array());
  insert(*top, 0, Json::array({{{"rid", deepest->items()[0]->rid}}}));
  auto two = create(Json::array({{{"text", "s"}, {"items", Json::array()}}}));
  EXPECT_EQ(refusal([&] { insert(*two->items()[0]->children, 0, Json::array({{{"rid", deepest->items()[0]->rid}}})); }),
            "invalid args `items` for command `menu_insert`: menus nest at most 64 levels deep");
}

// A page writes a menu in one call, its arguments {items, id} as JSON text: the text of the
// deepest menu allowed, and of one level more, reads, so the page meets the menu's own limit
// and not the reader's.
TEST_F(MenuModelTest, TheDeepestMenuAllowedFitsInTheJsonTextOfOneCall) {
  auto args = [](std::size_t depth) { return read_json(Json{{"items", chain(depth)}, {"id", "deep"}}.dump()); };
  Result<Json> deepest = args(kMaxMenuDepth);
  ASSERT_TRUE(deepest.is_ok()) << deepest.error();
  create(deepest.value()["items"]);
  Result<Json> deeper = args(kMaxMenuDepth + 1);
  ASSERT_TRUE(deeper.is_ok()) << deeper.error();
  EXPECT_EQ(refusal([&] { create(deeper.value()["items"]); }),
            "invalid args `items` for command `menu_new`: menus nest at most 64 levels deep");
}

TEST_F(MenuModelTest, AMenuShowsAtMostSoManyItems) {
  const std::string too_many = "invalid args `items` for command `menu_new`: a menu shows at most 4096 items, those "
                               "of its submenus included";
  EXPECT_EQ(kMaxShownItems, 4096u);
  Json plain = Json::array();
  for (int i = 0; i < 4096; ++i) plain.push_back({{"text", "x"}});
  auto full = create(plain);
  plain.push_back({{"text", "x"}});
  EXPECT_EQ(refusal([&] { create(plain); }), too_many);
  EXPECT_EQ(refusal([&] { insert(*full, 0, Json::array({{{"text", "one more"}}})); }),
            "invalid args `items` for command `menu_insert`: a menu shows at most 4096 items, those of its "
            "submenus included");
  EXPECT_EQ(full->items().size(), 4096u);  // the refused item is not left in

  // Shared submenus count once for each place: each level doubles what the top shows, so
  // few items would make a rendering of millions.
  const std::shared_ptr<MenuItem> first =
      create(Json::array({{{"text", "s"}, {"items", Json::array({{{"text", "x"}}})}}}))->items()[0];
  std::shared_ptr<MenuItem> item = first;
  std::size_t levels = 1;
  std::string refused;
  while (refused.empty() && levels < 20) {
    try {
      item = create(Json::array({{{"text", "s"}, {"items", Json::array({{{"rid", item->rid}}, {{"rid", item->rid}}})}}}))
                 ->items()[0];
      ++levels;
    } catch (const ArgError& e) {
      refused = e.what();
    }
  }
  EXPECT_EQ(refused, too_many);
  EXPECT_EQ(levels, 11u);  // the menu of the 11th level shows 3071 items, of the 12th it would show 6143

  // A submenu deep inside is held to the limit of the menus that show it: the first one
  // stands 1024 times in the last level's submenu, so two more items in it would add 2048.
  auto top = create(Json::array({{{"text", "s"}, {"items", Json::array({{{"rid", item->rid}}})}}}));
  EXPECT_EQ(refusal([&] { insert(*first->children, 0, Json::array({{{"text", "a"}}, {{"text", "b"}}})); }),
            "invalid args `items` for command `menu_insert`: a menu shows at most 4096 items, those of its "
            "submenus included");
  EXPECT_EQ(first->children->items().size(), 1u);
  insert(*first->children, 0, Json::array({{{"text", "fits"}}}));  // 1024 more: 4096 in all
  EXPECT_EQ(shown_count(*top), 4096u);
}

}  // namespace
