#pragma once
// Where downloads are saved and under which name: a safe file name from the page's
// suggestion, the user's download folder, and placing a finished file without ever
// replacing an existing one.

#include "call/result.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <utility>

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

// A hidden file in the download folder that a download in progress is written to, held
// locked (flock) for as long as this object lives, so that another start of the shell can tell
// it from one left behind by a shell that was killed.
class PartialFile {
 public:
  PartialFile() = default;
  PartialFile(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  PartialFile(PartialFile&& o) noexcept : path_(std::move(o.path_)), fd_(std::exchange(o.fd_, -1)) {}
  PartialFile& operator=(PartialFile&& o) noexcept;
  ~PartialFile();

  const std::string& path() const { return path_; }
  // Removes the file, and the engine's own partial file beside it, while still locked.
  void remove();

 private:
  std::string path_;
  int fd_ = -1;
};

// The suffix the engine gives the file it writes a download to, renamed to the destination
// when complete.
inline constexpr std::string_view kEnginePartSuffix = ".wkdownload";

// Creates an empty, hidden, unique file in dir for the download of name to be written to,
// locked. The errno of the failure when it cannot.
Result<PartialFile, int> reserve_temp_file(const std::string& dir, std::string_view name);

// Removes the partial files of downloads in dir that no running shell holds (left by a shell
// that was killed or crashed): the files reserve_temp_file makes and the engine's beside them.
// Returns how many were removed.
std::size_t remove_stale_partials(const std::string& dir);

// Moves the finished file temp into dir as name, or as the first numbered name that is not
// taken. Each try is atomic and fails when the name exists, so no file is ever replaced,
// even by a download finishing at the same moment: a rename that refuses to replace, else a
// hard link, else (a file system with neither, such as FAT) an empty file made exclusively
// under the name and the download renamed over it. Returns the final path, or the errno of
// the failure; temp is left where it is then.
Result<std::string, int> place_file(const std::string& temp, const std::string& dir, std::string_view name);

}  // namespace quelt::desktop
