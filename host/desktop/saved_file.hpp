#pragma once
// Small files the application keeps in its data folder (the page zoom, the permission
// answers): written so that a reader never sees half of one, even after a power cut, and read
// so that whatever lies at their path (a folder, a FIFO, a device, a huge or broken file) can
// neither stop nor hang the start.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quelt::desktop {

// Writes text to the file at path, creating its folder: to a temporary file beside it first,
// flushed to the disk and renamed over path when complete. False when it could not be
// written; path is unchanged then.
bool save_file(const std::string& path, std::string_view text);

struct StateFile {
  enum class Kind { missing, read, bad };
  Kind kind = Kind::missing;
  std::string text;    // read: the file's bytes
  std::string reason;  // bad: why it cannot be read
};

// Reads the regular file at path when it holds at most max_bytes. No other kind of file is
// opened for reading, and opening never waits (a FIFO without a writer).
StateFile read_state_file(const std::string& path, std::size_t max_bytes);

// Moves a file that cannot be used out of the way, to path + ".bad" (replacing an older one),
// so that it is kept for a look and never overwritten; logs one line saying so.
void set_aside(const std::string& path, std::string_view reason);

}  // namespace quelt::desktop
