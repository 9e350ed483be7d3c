#pragma once
#include <string_view>

namespace quelt::host::scripts {

// The host's own script world, of the top-level document: the call channel runs there.
inline constexpr const char* kHostWorld = "quelt-host";

// The call channel, run in the host's own script world of the top-level document.
std::string_view channel();
// The global page API object, run in the page's world before its own scripts.
std::string_view page_api();
// Hands the files the user dropped to the drop event of a top-level document, in the page's
// world; the host gives them to the channel's world, which passes them on.
std::string_view drop_files();
// Tells the shell when a top-level document receives the user's press, in the shell's own world.
std::string_view presses();
// The application's error page, shown when the panel cannot be loaded.
std::string_view error_page();

}  // namespace quelt::host::scripts
