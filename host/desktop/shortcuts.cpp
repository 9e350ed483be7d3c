/*
 * Turns a key and its modifiers into a window action, and words the result of a search in the
 * page. shortcut_for() goes through the modifiers in turn, Control, then Alt, then neither, and a
 * block that does not know the key returns nullopt instead of trying the next.
 */
#include "host/desktop/shortcuts.hpp"

#include "i18n/i18n.hpp"

namespace quelt::desktop {

namespace {

// Letters arrive as upper case with Shift or Caps Lock; the table is written in lower case.
std::uint32_t lower(std::uint32_t keysym) { return keysym >= 'A' && keysym <= 'Z' ? keysym + ('a' - 'A') : keysym; }

}  // namespace

std::optional<Shortcut> shortcut_for(std::uint32_t key, Modifiers mods) {
  using namespace keysym;
  // Must come before the comparisons, which know only lower case: Control+Shift+R arrives as 'R'.
  key = lower(key);
  if (mods.control && !mods.alt) {
    // Plus sits on a shifted key on most layouts, so Shift does not change the zoom keys.
    switch (key) {
      case plus:
      case equal:
      case kp_add:
        return Shortcut::zoom_in;
      case minus:
      case underscore:
      case kp_subtract:
        return Shortcut::zoom_out;
      case zero:
      case kp_0:
      // The keypad's 0 sends Insert while Num Lock is off.
      case kp_insert:
        return Shortcut::zoom_reset;
      case f5:
        return Shortcut::reload_bypassing_cache;
      default:
        break;
    }
    if (key == 'r') return mods.shift ? Shortcut::reload_bypassing_cache : Shortcut::reload;
    // Placed after the zoom keys, F5 and R, which accept Shift; Control+Shift+P, for one, is no
    // shortcut.
    if (mods.shift) return std::nullopt;
    switch (key) {
      case 'f':
        return Shortcut::find;
      case 'p':
        return Shortcut::print;
      case 'w':
      case 'q':
        return Shortcut::close;
      default:
        return std::nullopt;
    }
  }
  if (mods.alt && !mods.control && !mods.shift) {
    if (key == left) return Shortcut::back;
    if (key == right) return Shortcut::forward;
    return std::nullopt;
  }
  // What gets here with a modifier is Control with Alt, or Alt with Shift, and neither has
  // shortcuts. Shift alone goes on to the switch.
  if (mods.control || mods.alt) return std::nullopt;
  switch (key) {
    case f5:
      return mods.shift ? Shortcut::reload_bypassing_cache : Shortcut::reload;
    case browser_reload:
      return Shortcut::reload;
    case browser_back:
      return Shortcut::back;
    case browser_forward:
      return Shortcut::forward;
    case f11:
      // The explicit optional gives both arms of the conditional a common type; nullopt and a bare
      // Shortcut have none.
      return mods.shift ? std::nullopt : std::optional(Shortcut::fullscreen);
    default:
      return std::nullopt;
  }
}

bool taken_by_engine(Shortcut action) { return action == Shortcut::back || action == Shortcut::forward; }

std::string find_status(bool searched, unsigned matches) {
  if (!searched) return "";
  // Zero has its own text, as the plural form would read "0 matches". Before a search the status
  // is empty, so it does not claim that nothing was found.
  if (matches == 0) return _("No matches");
  return i18n::fill(ngettext("{n} match", "{n} matches", matches), {{"n", i18n::number(matches)}});
}

}  // namespace quelt::desktop
