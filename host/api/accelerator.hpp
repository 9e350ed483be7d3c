#pragma once
// Keyboard accelerators of menu items, written "CmdOrCtrl+Shift+Q", turned into the
// toolkit's "<Control><Shift>q" form.

#include <optional>
#include <string>
#include <string_view>

namespace quelt {

// Nothing when the text has no key, an unknown modifier or an unknown key name.
std::optional<std::string> toolkit_accelerator(std::string_view accelerator);

}  // namespace quelt
