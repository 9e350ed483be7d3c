#pragma once
// The keys a desktop user presses first, as browsers bind them: which key press means which
// action of the window. The keys are X keysyms (the values GDK's key events carry), so the
// table is plain and testable without a display.

#include <cstdint>
#include <optional>
#include <string>

namespace quelt::desktop {

enum class Shortcut {
  zoom_in,
  zoom_out,
  zoom_reset,
  reload,
  reload_bypassing_cache,
  back,
  forward,
  find,
  print,
  fullscreen,
  close,
};

// The modifiers that matter to the table; every other modifier (Caps Lock, Num Lock, the
// super key) is ignored.
struct Modifiers {
  bool control = false;
  bool shift = false;
  bool alt = false;
};

namespace keysym {
inline constexpr std::uint32_t plus = 0x2b, minus = 0x2d, equal = 0x3d, underscore = 0x5f, zero = 0x30;
inline constexpr std::uint32_t kp_add = 0xffab, kp_subtract = 0xffad, kp_0 = 0xffb0, kp_insert = 0xff9e;
inline constexpr std::uint32_t f5 = 0xffc2, f11 = 0xffc8, left = 0xff51, right = 0xff53;
inline constexpr std::uint32_t browser_back = 0x1008ff26, browser_forward = 0x1008ff27, browser_reload = 0x1008ff73;
}  // namespace keysym

// The action of a key press, or nullopt for a key the window leaves alone.
std::optional<Shortcut> shortcut_for(std::uint32_t keysym, Modifiers mods);

// Whether the engine takes the key of action for itself even when the page leaves it alone,
// so that the window must see it before the page does: the arrow keys of back and forward,
// which the engine always spends on scrolling.
bool taken_by_engine(Shortcut action);

// The find bar's line about its matches: "" before anything is searched, "No matches", "1 match",
// "12 matches".
std::string find_status(bool searched, unsigned matches);

}  // namespace quelt::desktop
