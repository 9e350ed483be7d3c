#pragma once
// The schemes the shell registers with the engine, and the addresses it serves under them.
// Each text is a literal, so data() is NUL-terminated for the engine's C functions.

#include <string_view>

namespace quelt::config {

// The application's own pages: the asset table, served under the base URL.
inline constexpr std::string_view kAppScheme = "quelt";
inline constexpr std::string_view kAppBaseUrl = "quelt://localhost/";
// The shell's error page. Only the shell loads it, with an address it makes for each page;
// no grant of the permission table matches its origin, so it reaches no command.
inline constexpr std::string_view kErrorPageScheme = "quelt-error";
// The route of large calls, which pages fetch from and never load as a document.
inline constexpr std::string_view kBulkScheme = "quelt-ipc";

}  // namespace quelt::config
