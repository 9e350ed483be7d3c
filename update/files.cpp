#include "update/files.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace quelt::update {

std::string DirectoryError::text() const { return unsafe ? "unsafe update directory" : os_error_text(errnum); }

std::string update_directory_path() {
  const char* tmp = std::getenv("TMPDIR");
  std::string base = tmp != nullptr ? tmp : "/tmp";
  if (base.empty()) return "quelt-update";
  if (base.back() != '/') base.push_back('/');
  return base + "quelt-update";
}

namespace {

int make_directory(const std::string& path, mode_t mode) {
  if (::mkdir(path.c_str(), mode) == 0 || errno == EEXIST) return 0;
  return errno;
}

OpenedDirectory open_checked(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return OpenedDirectory::error({errno});
  if (!S_ISDIR(st.st_mode)) return OpenedDirectory::error({.unsafe = true});
  Fd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) {
    // Replaced by a link or another kind of file since the lstat above.
    if (errno == ELOOP || errno == ENOTDIR) return OpenedDirectory::error({.unsafe = true});
    return OpenedDirectory::error({errno});
  }
  // The checks that count are made on the opened directory itself.
  if (::fstat(fd.get(), &st) != 0) return OpenedDirectory::error({errno});
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return OpenedDirectory::error({.unsafe = true});
  }
  return OpenedDirectory::ok(std::move(fd));
}

}  // namespace

OpenedDirectory create_update_directory(const std::string& path) {
  // Every parent in turn, as "mkdir -p" would; a component that exists is left as it is.
  for (std::size_t i = 1; i < path.size(); ++i) {
    if (path[i] != '/' || path[i - 1] == '/') continue;
    if (int err = make_directory(path.substr(0, i), 0777); err != 0) return OpenedDirectory::error({err});
  }
  if (int err = make_directory(path, 0700); err != 0) return OpenedDirectory::error({err});
  return open_checked(path);
}

OpenedDirectory open_update_directory(const std::string& path) { return open_checked(path); }

std::pair<std::string, std::string> split_download_path(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

}  // namespace quelt::update
