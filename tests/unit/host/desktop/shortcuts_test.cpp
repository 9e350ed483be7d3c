/*
 * Checks which window action a key press stands for, which actions are taken before the page sees
 * the key, and the text that reports a search. The functions depend on their arguments alone, so
 * the tests are tables and direct calls with no window.
 */
#include "host/desktop/shortcuts.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace quelt::desktop {
namespace {

// An empty expected value means that the key is left to the page.
struct Case {
  std::uint32_t key;
  Modifiers mods;
  std::optional<Shortcut> expected;
};

// The flags are control, shift and alt, in that order.
constexpr Modifiers none{}, ctrl{true, false, false}, ctrl_shift{true, true, false}, alt{false, false, true},
    shift{false, true, false}, ctrl_alt{true, false, true};

TEST(Shortcuts, BrowserKeysMapToTheirActionsAndOthersPassThrough) {
  using namespace keysym;
  // The Shift flag decides, not the letter's case: 'R' with Ctrl alone reloads, and with
  // Ctrl+Shift it bypasses the cache. Extra modifiers generally cancel a shortcut, as with
  // Shift+F11, but plus allows Shift because some layouts need it to type the sign.
  const Case cases[] = {
      {plus, ctrl_shift, Shortcut::zoom_in},  // Ctrl+Shift+= on a US layout
      {plus, ctrl, Shortcut::zoom_in},
      {equal, ctrl, Shortcut::zoom_in},
      {kp_add, ctrl, Shortcut::zoom_in},
      {minus, ctrl, Shortcut::zoom_out},
      {kp_subtract, ctrl, Shortcut::zoom_out},
      {zero, ctrl, Shortcut::zoom_reset},
      {kp_0, ctrl, Shortcut::zoom_reset},
      {f5, none, Shortcut::reload},
      {'r', ctrl, Shortcut::reload},
      {'R', ctrl, Shortcut::reload},  // Caps Lock on
      {'R', ctrl_shift, Shortcut::reload_bypassing_cache},
      {f5, shift, Shortcut::reload_bypassing_cache},
      {f5, ctrl, Shortcut::reload_bypassing_cache},
      {left, alt, Shortcut::back},
      {right, alt, Shortcut::forward},
      {browser_back, none, Shortcut::back},
      {'f', ctrl, Shortcut::find},
      {'p', ctrl, Shortcut::print},
      {f11, none, Shortcut::fullscreen},
      {'w', ctrl, Shortcut::close},
      {'q', ctrl, Shortcut::close},
      // Keys the window leaves to the page.
      {'r', none, std::nullopt},
      {'f', none, std::nullopt},
      {'f', ctrl_shift, std::nullopt},
      {'w', ctrl_shift, std::nullopt},
      {'c', ctrl, std::nullopt},
      {'v', ctrl, std::nullopt},
      {'a', ctrl, std::nullopt},
      {left, none, std::nullopt},
      {left, ctrl, std::nullopt},
      {plus, none, std::nullopt},
      {plus, ctrl_alt, std::nullopt},  // AltGr combinations on some layouts
      {'q', ctrl_alt, std::nullopt},
      {f11, shift, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shortcut_for(c.key, c.mods), c.expected)
        << "key 0x" << std::hex << c.key << " ctrl=" << c.mods.control << " shift=" << c.mods.shift
        << " alt=" << c.mods.alt;
  }
}

TEST(Shortcuts, OnlyHistoryKeysGoToTheWindowBeforeThePage) {
  EXPECT_TRUE(taken_by_engine(Shortcut::back));
  EXPECT_TRUE(taken_by_engine(Shortcut::forward));
  for (Shortcut s : {Shortcut::zoom_in, Shortcut::reload, Shortcut::find, Shortcut::print, Shortcut::fullscreen,
                     Shortcut::close}) {
    EXPECT_FALSE(taken_by_engine(s));
  }
}

TEST(Shortcuts, FindStatusCountsMatches) {
  // Without a search the text is empty, so that "No matches" appears only after one was made.
  EXPECT_EQ(find_status(false, 0), "");
  EXPECT_EQ(find_status(true, 0), "No matches");
  EXPECT_EQ(find_status(true, 1), "1 match");
  EXPECT_EQ(find_status(true, 12), "12 matches");
}

}  // namespace
}  // namespace quelt::desktop
