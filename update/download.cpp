#include "update/download.hpp"
#include "common/utf8.hpp"

#include "update/base64.hpp"
#include "update/files.hpp"
#include "update/installer_name.hpp"
#include "update/progress.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace quelt::update {

namespace {

// Writes all of data, retrying short writes. Fails with the system's error text, or with
// "write made no progress" when a write accepted nothing without saying why.
Result<void> write_all(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Result<void>::error(os_error_text(errno));
    }
    if (n == 0) return Result<void>::error("write made no progress");
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return Result<void>::ok();
}

void remember(DownloadWriter& writer, Fd file, const struct stat& st) {
  writer.file = std::move(file);
  writer.device = st.st_dev;
  writer.inode = st.st_ino;
  writer.mode = st.st_mode;
  writer.owner = st.st_uid;
  writer.group = st.st_gid;
}

// The descriptor a chunk is appended through. The one kept open serves while the path still
// names the very file it was opened on, with the same owner and mode; otherwise the path is
// opened afresh for appending, never created and never through a link, just as each chunk
// once opened it: a removed file fails with the system's error, a replaced one gets the
// bytes, a file made read-only refuses them. One lstat per chunk.
Result<int> chunk_writer(DownloadWriter& writer, const std::string& path) {
  struct stat st {};
  if (writer.file.valid() && ::lstat(path.c_str(), &st) == 0 && st.st_dev == writer.device &&
      st.st_ino == writer.inode && st.st_mode == writer.mode && st.st_uid == writer.owner &&
      st.st_gid == writer.group) {
    return Result<int>::ok(writer.file.get());
  }
  writer.file.reset();
  Fd file(::open(path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC));
  if (!file.valid()) return Result<int>::error(os_error_text(errno));
  if (::fstat(file.get(), &st) != 0) return Result<int>::error(os_error_text(errno));
  remember(writer, std::move(file), st);
  return Result<int>::ok(writer.file.get());
}

}  // namespace

CommandResult begin_download(UpdateSlot& slot, std::string_view filename, std::uint64_t total,
                             std::optional<std::string> signature) {
  Result<InstallerName> installer = installer_name(filename);
  if (!installer) return CommandResult::error(installer.error());
  const std::string& name = installer.value().name;

  std::string dir_path = update_directory_path();
  OpenedDirectory dir = create_update_directory(dir_path);
  if (!dir) return CommandResult::error(dir.error().text());
  // Opened once, inside the private directory, and kept for the chunks that follow.
  Fd file(::openat(dir.value().get(), name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                   0666));
  if (!file.valid()) return CommandResult::error(os_error_text(errno));
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return CommandResult::error(os_error_text(errno));
  std::string path = dir_path + "/" + name;

  auto guard = slot.lock();
  if (guard.poisoned()) return CommandResult::error("state poisoned");
  UpdateFields& fields = guard.fields();
  fields.path = path;
  fields.total = total;
  fields.received = 0;
  fields.signature = std::move(signature);
  remember(guard.writer(), std::move(file), st);
  return CommandResult::ok(repair_utf8(path));
}

void abandon_download(UpdateSlot& slot) {
  auto guard = slot.lock();
  if (guard.poisoned()) return;
  UpdateFields& fields = guard.fields();
  if (fields.path) ::unlink(fields.path->c_str());
  fields = UpdateFields{};
  guard.writer().file.reset();
}

CommandResult append_chunk(UpdateSlot& slot, std::string_view data, const std::shared_ptr<AppHandle>& app) {
  std::optional<Bytes> bytes = decode_base64(data);
  if (!bytes) return CommandResult::error("bad base64");
  return append_bytes(slot, bytes->data(), bytes->size(), app);
}

CommandResult append_bytes(UpdateSlot& slot, const std::uint8_t* data, std::size_t size,
                           const std::shared_ptr<AppHandle>& app) {
  std::uint64_t received = 0;
  std::uint64_t total = 0;
  {
    auto guard = slot.lock();
    if (guard.poisoned()) return CommandResult::error("state poisoned");
    UpdateFields& fields = guard.fields();
    if (!fields.path) return CommandResult::error("no download in progress");

    Result<int> file = chunk_writer(guard.writer(), *fields.path);
    if (!file) return CommandResult::error(file.error());
    if (Result<void> written = write_all(file.value(), data, size); !written) {
      return CommandResult::error(written.error());
    }
    fields.received += size;
    received = fields.received;
    total = fields.total;
  }

  if (app) {
    try {
      app->emit_serialized(kProgressEvent, progress_payload(received, total));
    } catch (...) {
      // The chunk is on disk and counted; a page that missed the event still gets the result.
    }
  }
  return CommandResult::ok(received);
}

}  // namespace quelt::update
