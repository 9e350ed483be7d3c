#include "update/download.hpp"
#include "common/utf8.hpp"

#include "update/base64.hpp"
#include "update/files.hpp"
#include "update/installer_name.hpp"
#include "update/progress.hpp"

#include <nlohmann/json.hpp>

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

}  // namespace

CommandResult begin_download(UpdateSlot& slot, std::string_view filename, std::uint64_t total,
                             std::optional<std::string> signature) {
  Result<InstallerName> installer = installer_name(filename);
  if (!installer) return CommandResult::error(installer.error());
  const std::string& name = installer.value().name;

  std::string dir_path = update_directory_path();
  OpenedDirectory dir = create_update_directory(dir_path);
  if (!dir) return CommandResult::error(dir.error().text());
  {
    // Created (or truncated) inside the private directory, never through a link, and closed
    // at once: each chunk opens it again.
    Fd file(::openat(dir.value().get(), name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!file.valid()) return CommandResult::error(os_error_text(errno));
  }
  std::string path = dir_path + "/" + name;

  auto guard = slot.lock();
  if (guard.poisoned()) return CommandResult::error("state poisoned");
  UpdateFields& fields = guard.fields();
  fields.path = path;
  fields.total = total;
  fields.received = 0;
  fields.signature = std::move(signature);
  return CommandResult::ok(repair_utf8(path));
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

    // One open, one write of all the bytes and one close per chunk, so no descriptor of the
    // file outlives the chunk. Opened for appending, never created and never through a
    // link: a removed file fails with the system's error, a replaced one gets the bytes.
    Fd file(::open(fields.path->c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC));
    if (!file.valid()) return CommandResult::error(os_error_text(errno));
    if (Result<void> written = write_all(file.get(), data, size); !written) {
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
