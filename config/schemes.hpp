#pragma once
// The schemes the shell registers with the engine, and the addresses it serves under them.
// Each text is a literal, so data() is NUL-terminated for the engine's C functions.

#include <string_view>

namespace quelt::config {

// The application's own pages: the asset table, served under the base URL.
inline constexpr std::string_view kAppScheme = "quelt";
inline constexpr std::string_view kAppBaseUrl = "quelt://localhost/";
// The path of the application's error page, which no asset can take.
inline constexpr std::string_view kErrorPagePath = "/__quelt/error.html";
// The route of large calls, which pages fetch from and never load as a document.
inline constexpr std::string_view kBulkScheme = "quelt-ipc";

}  // namespace quelt::config
