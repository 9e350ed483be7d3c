#pragma once
// The page zoom of the window: the steps Ctrl+plus and Ctrl+minus move through, as browsers
// use them, and the level kept across restarts in the application's data folder.

#include <optional>
#include <string>

namespace quelt::desktop {

inline constexpr double kZoomMin = 0.5;
inline constexpr double kZoomMax = 3.0;

// The next step up or down from level; level itself at either end. A level between steps
// (one read from an older file, say) moves to the nearest step in that direction.
double zoom_in(double level);
double zoom_out(double level);

// The level saved in the file at path; nullopt when there is none, or when it is not a level
// between kZoomMin and kZoomMax, and then the file is set aside (saved_file.hpp).
std::optional<double> read_zoom(const std::string& path);

// Saves level in the file at path, creating its folder; written to a temporary file and
// renamed, so a reader never sees half a file. False when it could not be written.
bool write_zoom(const std::string& path, double level);

}  // namespace quelt::desktop
