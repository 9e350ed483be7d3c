#pragma once
// The update directory and the descriptors that the update commands open in it.

#include "call/result.hpp"
#include "common/process.hpp"

#include <string>
#include <string_view>
#include <utility>

namespace quelt::update {

using process::Fd;

// "quelt-update" inside the temporary directory: $TMPDIR when set, "/tmp" otherwise.
std::string update_directory_path();

// Why an update directory could not be opened: an OS error number, or unsafe when the
// directory is a symbolic link, not a directory, not owned by the effective user, or
// writable by group or others.
struct DirectoryError {
  int errnum = 0;
  bool unsafe = false;

  // "unsafe update directory", or the system's text for the error number.
  std::string text() const;
};

// An open update directory's descriptor, or why there is none.
using OpenedDirectory = Result<Fd, DirectoryError>;

// Creates the directory's missing parents (mode 0777 less the umask) and the directory itself
// (mode 0700), then opens it without following a symbolic link and checks that it is private.
OpenedDirectory create_update_directory(const std::string& path);

// Opens an existing directory the same way, with the same check, creating nothing.
OpenedDirectory open_update_directory(const std::string& path);

// Splits a download file path at its last slash into directory and file name.
std::pair<std::string, std::string> split_download_path(const std::string& path);

}  // namespace quelt::update
