/*
 * Writes and reads the application's small state files. read_state_file() opens the path first and
 * then examines the open descriptor, so its checks and its reading concern the same file even if
 * the path changes meanwhile. When the result is bad, or its text is of no use to the caller,
 * set_aside() has to come before the next save_file() at that path, which would replace the file.
 */
#include "common/log.hpp"
#include "host/desktop/saved_file.hpp"

#include <glib.h>
#include <glib/gstdio.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quelt::desktop {

bool save_file(const std::string& path, std::string_view text) {
  gchar* folder = g_path_get_dirname(path.c_str());
  // The result is not looked at: without the folder the write below fails and returns false. The
  // modes 0700 and 0600 keep new folders and files to the user alone.
  g_mkdir_with_parents(folder, 0700);
  g_free(folder);
  GError* error = nullptr;
  const bool saved = g_file_set_contents_full(path.c_str(), text.data(), static_cast<gssize>(text.size()),
                                              static_cast<GFileSetContentsFlags>(G_FILE_SET_CONTENTS_CONSISTENT |
                                                                                 G_FILE_SET_CONTENTS_DURABLE),
                                              0600, &error);
  if (error != nullptr) g_error_free(error);
  return saved;
}

StateFile read_state_file(const std::string& path, std::size_t max_bytes) {
  StateFile out;
  // O_NONBLOCK lets a FIFO open at once, to be refused by the file type check below. O_NOCTTY
  // keeps a terminal at this path from becoming the controlling one.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    // No file, or no folder for it: nothing was saved there.
    if (errno == ENOENT || errno == ENOTDIR) return out;
    out.kind = StateFile::Kind::bad;
    out.reason = std::strerror(errno);
    return out;
  }
  struct stat st {};
  // Bad until the whole file has been read, so the branches below need only give a reason.
  out.kind = StateFile::Kind::bad;
  if (::fstat(fd, &st) != 0) {
    out.reason = std::strerror(errno);
  } else if (!S_ISREG(st.st_mode)) {
    out.reason = "not a regular file";
  } else if (static_cast<unsigned long long>(st.st_size) > max_bytes) {
    out.reason = "larger than " + std::to_string(max_bytes) + " bytes";
  } else {
    // One byte more than allowed tells a file that grew since fstat.
    out.text.resize(max_bytes + 1);
    std::size_t got = 0;
    // read() may return less than asked for, so it is repeated until the end of the file, an error
    // or a full buffer. With max_bytes 4 the buffer holds 5: a file of 4 bytes ends with got = 4
    // and is accepted, a fifth byte makes it too large.
    while (got < out.text.size()) {
      const ssize_t n = ::read(fd, out.text.data() + got, out.text.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        out.reason = std::strerror(errno);
        break;
      }
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
    }
    if (out.reason.empty() && got > max_bytes) out.reason = "larger than " + std::to_string(max_bytes) + " bytes";
    if (out.reason.empty()) {
      // Cuts off the unused rest of the buffer. An empty file is read, with empty text, not
      // missing.
      out.text.resize(got);
      out.kind = StateFile::Kind::read;
    }
  }
  ::close(fd);
  // Drops what was read before an error, so that no caller takes part of a file for the whole.
  if (out.kind == StateFile::Kind::bad) out.text.clear();
  return out;
}

void set_aside(const std::string& path, std::string_view reason) {
  const std::string aside = path + ".bad";
  // A folder left at the old name from an earlier time would stop the rename.
  if (g_rename(path.c_str(), aside.c_str()) != 0) {
    log::warning(path + " cannot be read (" + std::string(reason) + ") and cannot be set aside: " + g_strerror(errno));
    return;
  }
  log::warning(path + " cannot be read (" + std::string(reason) + "): set aside as " + aside + "; starting without it");
}

}  // namespace quelt::desktop
