#include "host/desktop/downloads.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <vector>

namespace quelt::desktop {

namespace {

constexpr std::size_t kMaxName = 200;

// The length of the extension kept apart when numbering or cutting: ".csv", ".tar.gz"; 0
// when the name has none (or is only an extension, like ".bashrc").
std::size_t extension_length(std::string_view name) {
  for (std::string_view compound : {".tar.gz", ".tar.bz2", ".tar.xz", ".tar.zst"}) {
    if (name.size() > compound.size() && name.ends_with(compound)) return compound.size();
  }
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return 0;
  return name.size() - dot;
}

// Cuts s to at most n bytes without splitting a UTF-8 sequence.
std::string_view cut_utf8(std::string_view s, std::size_t n) {
  if (s.size() <= n) return s;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return s.substr(0, n);
}

}  // namespace

std::string safe_file_name(std::string_view suggested) {
  auto slash = suggested.find_last_of("/\\");
  if (slash != std::string_view::npos) suggested.remove_prefix(slash + 1);
  std::string name;
  for (char c : suggested) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) continue;
    name.push_back(c);
  }
  std::size_t start = name.find_first_not_of(" .");
  if (start == std::string::npos) return "download";
  std::size_t end = name.find_last_not_of(" ");
  name = name.substr(start, end - start + 1);
  while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
  if (name.empty()) return "download";
  if (name.size() > kMaxName) {
    std::size_t ext = extension_length(name);
    if (ext > kMaxName / 2) ext = 0;
    std::string_view view(name);
    name = std::string(cut_utf8(view.substr(0, view.size() - ext), kMaxName - ext)) +
           std::string(view.substr(view.size() - ext));
  }
  return name;
}

std::string numbered_name(std::string_view name, unsigned n) {
  if (n == 0) return std::string(name);
  std::size_t ext = extension_length(name);
  return std::string(name.substr(0, name.size() - ext)) + " (" + std::to_string(n) + ")" +
         std::string(name.substr(name.size() - ext));
}

std::string prepare_download_dir(const std::optional<std::string>& xdg_download_dir, const std::string& home) {
  std::string dir = xdg_download_dir && !xdg_download_dir->empty() ? *xdg_download_dir : home + "/Downloads";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (std::filesystem::is_directory(dir, ec)) return dir;
  return home;
}

PartialFile& PartialFile::operator=(PartialFile&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    path_ = std::move(o.path_);
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}

PartialFile::~PartialFile() {
  if (fd_ >= 0) ::close(fd_);
}

void PartialFile::remove() {
  if (path_.empty()) return;
  ::unlink((path_ + std::string(kEnginePartSuffix)).c_str());
  ::unlink(path_.c_str());
}

namespace {

constexpr std::string_view kPartSuffix = ".part";
constexpr std::size_t kUniqueLength = 6;  // the XXXXXX of mkostemps

// Whether name is one reserve_temp_file makes: "." + name + "." + 6 characters + ".part".
bool is_partial_name(std::string_view name) {
  if (name.size() < 1 + 1 + 1 + kUniqueLength + kPartSuffix.size() || name[0] != '.' || !name.ends_with(kPartSuffix)) {
    return false;
  }
  name.remove_suffix(kPartSuffix.size());
  const std::string_view unique = name.substr(name.size() - kUniqueLength);
  return name[name.size() - kUniqueLength - 1] == '.' &&
         std::all_of(unique.begin(), unique.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); });
}

}  // namespace

Result<PartialFile, int> reserve_temp_file(const std::string& dir, std::string_view name) {
  // Hidden, and safe_file_name never makes a name with a leading dot, so a finished
  // download never lands on another's temporary file.
  std::string pattern = dir + "/." + std::string(cut_utf8(name, 64)) + ".XXXXXX" + std::string(kPartSuffix);
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  int fd = ::mkostemps(buf.data(), static_cast<int>(kPartSuffix.size()), O_CLOEXEC);
  if (fd < 0) return Result<PartialFile, int>::error(errno);
  // Where locks are not kept (some network file systems) the file is still usable.
  ::flock(fd, LOCK_EX | LOCK_NB);
  return Result<PartialFile, int>::ok(PartialFile(buf.data(), fd));
}

std::size_t remove_stale_partials(const std::string& dir) {
  std::error_code ec;
  std::size_t removed = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    std::string name = entry.path().filename().string();
    const bool engine_part = name.ends_with(kEnginePartSuffix);
    if (engine_part) name.resize(name.size() - kEnginePartSuffix.size());
    if (!is_partial_name(name)) continue;
    const std::string ours = dir + "/" + name;
    // A shell that runs holds its file locked; a file nobody holds was left behind.
    const int fd = ::open(ours.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
      const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
      ::close(fd);
      if (held) continue;
    } else if (errno != ENOENT) {
      continue;
    }
    if (::unlink(entry.path().c_str()) == 0) ++removed;
  }
  return removed;
}

Result<std::string, int> place_file(const std::string& temp, const std::string& dir, std::string_view name) {
  using Placed = Result<std::string, int>;
  for (unsigned n = 0; n < 10000; ++n) {
    std::string target = dir + "/" + numbered_name(name, n);
    if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
      return Placed::ok(std::move(target));
    }
    int e = errno;
    if (e == EEXIST) continue;
    if (e != EINVAL && e != ENOSYS) return Placed::error(e);
    // A file system without that rename: a hard link fails in the same way on a taken name.
    if (::link(temp.c_str(), target.c_str()) == 0) {
      ::unlink(temp.c_str());
      return Placed::ok(std::move(target));
    }
    if (errno == EEXIST) continue;
    if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS && errno != EMLINK) return Placed::error(errno);
    // Neither (FAT): the name is claimed by an empty file made only if none is there, and the
    // download renamed over that file of our own.
    const int claimed = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (claimed < 0) {
      if (errno == EEXIST) continue;
      return Placed::error(errno);
    }
    ::close(claimed);
    if (::rename(temp.c_str(), target.c_str()) == 0) return Placed::ok(std::move(target));
    const int failed = errno;
    ::unlink(target.c_str());
    return Placed::error(failed);
  }
  return Placed::error(EEXIST);
}

}  // namespace quelt::desktop
