#pragma once
// Small files the application keeps in its data folder (the page zoom, the permission
// answers), written so that a reader never sees half of one.

#include <string>
#include <string_view>

namespace quelt::desktop {

// Writes text to the file at path, creating its folder: to a temporary file beside it first,
// renamed over path when complete. False when it could not be written; path is unchanged then.
bool save_file(const std::string& path, std::string_view text);

}  // namespace quelt::desktop
