#pragma once
// Where downloads are saved and under which name: a safe file name from the page's
// suggestion, the user's download folder, and placing a finished file without ever
// replacing an existing one.

#include "call/result.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace quelt::desktop {

// A file name from a page's suggested name: its last path segment, without control
// characters, leading dots and surrounding spaces, at most 200 bytes (cut at a character
// boundary, the extension kept). "download" when nothing is left.
std::string safe_file_name(std::string_view suggested);

// The n-th name to try for name: the name itself for 0, then "plot (1).csv", "plot (2).csv"...
// A compound archive extension stays whole: "data (1).tar.gz".
std::string numbered_name(std::string_view name, unsigned n);

// The download folder: xdg_download_dir (the user's XDG_DOWNLOAD_DIR) when given, else
// "Downloads" in home, created when missing; home itself when it cannot be created.
std::string prepare_download_dir(const std::optional<std::string>& xdg_download_dir, const std::string& home);

// Creates an empty, hidden, unique file in dir for the download of name to be written to.
// Returns its path, or the errno of the failure.
Result<std::string, int> reserve_temp_file(const std::string& dir, std::string_view name);

// Moves the finished file temp into dir as name, or as the first numbered name that is not
// taken. Each try is atomic and fails when the name exists, so no file is ever replaced,
// even by a download finishing at the same moment. Returns the final path, or the errno of
// the failure.
Result<std::string, int> place_file(const std::string& temp, const std::string& dir, std::string_view name);

}  // namespace quelt::desktop
