#pragma once
// A seam for tests: when set, every update command calls it inside its locked section, right
// after the poisoned check, with the command's name. Production code never sets it.

#include <string_view>

namespace quelt::update::internal {

extern void (*locked_section_hook)(std::string_view command);

inline void run_locked_section_hook(std::string_view command) {
  if (locked_section_hook != nullptr) locked_section_hook(command);
}

}  // namespace quelt::update::internal
