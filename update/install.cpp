/*
 * Hands a finished download over to the operating system. install_update copies the slot's record,
 * compares the file with the counts, verifies its signature, starts it and schedules the
 * application's exit. The order matters: a failed check returns before anything is started. The
 * record is read and not cleared, so a refused install can be tried again. launch_plan decides
 * from the file name alone how the file is started.
 */
#include "update/install.hpp"
#include "common/utf8.hpp"

#include "common/process.hpp"
#include "update/files.hpp"
#include "update/signature.hpp"

#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <thread>

#include <fcntl.h>

namespace quelt::update {

namespace {

struct DownloadCopy {
  std::string path;
  std::uint64_t total = 0;
  std::uint64_t received = 0;
  std::optional<std::string> signature;
};

}  // namespace

LaunchPlan launch_plan(const std::string& path) {
  std::size_t slash = path.rfind('/');
  std::string name = ascii_lower(slash == std::string::npos ? path : path.substr(slash + 1));
  if (name.ends_with(".exe") || name.ends_with(".msi")) {
    return {InstallerKind::windows, {path, "/S", "/UPDATE", "/R"}, false};
  }
  if (name.ends_with(".appimage")) return {InstallerKind::appimage, {path}, false};
  // A path recorded by begin_download gets here only with a ".deb" suffix, because installer_name
  // refuses names of other kinds.
  return {InstallerKind::debian, {"xdg-open", path}, true};
}

CommandResult install_update(UpdateSlot& slot, const std::shared_ptr<AppHandle>& app, const InstallOptions& options) {
  DownloadCopy download;
  {
    // The lock covers just this copy, so a chunk command need not wait while a large file is
    // hashed.
    auto guard = slot.lock();
    if (guard.poisoned()) return CommandResult::error("state poisoned");
    const UpdateFields& fields = guard.fields();
    if (!fields.path) return CommandResult::error("no download in progress");
    download = {*fields.path, fields.total, fields.received, fields.signature};
  }

  // The file is examined, hashed and (for an AppImage) made executable through one
  // descriptor, opened inside the private update directory without following links.
  auto [dir_path, name] = split_download_path(download.path);
  OpenedDirectory dir = open_update_directory(dir_path);
  // Only an unsafe directory is reported as such. One that fails to open for another reason leaves
  // file invalid and ends as "incomplete download" below.
  if (!dir && dir.error().unsafe) return CommandResult::error(dir.error().text());
  Fd file;
  // O_NONBLOCK keeps the open from waiting when the name belongs to a FIFO, which the S_ISREG test
  // then refuses.
  if (dir) file = Fd(::openat(dir.value().get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  if (!file.valid() || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0 ||
      static_cast<std::uint64_t>(st.st_size) != download.received) {
    return CommandResult::error("incomplete download");
  }
  // With 1000 bytes declared and 900 received, a 900-byte file passes the length test above and is
  // stopped here. A total of 0 means that no size was declared, so there is nothing to compare.
  if (download.total != 0 && download.total != download.received) return CommandResult::error("size mismatch");

  std::optional<PublicKey> key = parse_public_key(options.public_key);
  if (!key) return CommandResult::error("no update key");
  if (!download.signature) return CommandResult::error("unsigned installer");
  std::optional<SignatureFile> sig = parse_signature_file(*download.signature);
  if (!sig) return CommandResult::error("bad signature");
  // The hash starts at the descriptor's current offset, which is still 0 because only fstat has
  // used it.
  FileCheck check = verify_file(*key, *sig, file.get());
  // Tested before verified, which is also false after a failed read; otherwise an I/O error would
  // be reported as "bad signature".
  if (check.read_error != 0) return CommandResult::error(os_error_text(check.read_error));
  // Changed between the length check and the read: not the file that was counted.
  if (check.hashed && check.length != download.received) return CommandResult::error("incomplete download");
  if (!check.verified) return CommandResult::error("bad signature");

  LaunchPlan plan = launch_plan(download.path);
  if (plan.kind == InstallerKind::appimage && ::fstat(file.get(), &st) == 0) {
    (void)::fchmod(file.get(), 0755);  // a failure shows when the start fails
  }
  file.reset();
  if (dir) dir.value().reset();

  auto started =
      process::spawn(plan.argv, {.in = process::Stdio::inherit,
                                 .out = process::Stdio::null,
                                 .err = process::Stdio::null,
                                 .search_path = plan.search_path});
  if (!started) return CommandResult::error(os_error_text(started.error().errnum));
  process::release(started.value().pid);

  if (app) {
    // Both captures are copies: the thread outlives this call, so it must not refer to options,
    // and its share of app keeps the handle alive until exit is called.
    std::thread([app = app, delay = options.exit_delay] {
      std::this_thread::sleep_for(delay);
      app->exit(0);
    }).detach();
  }
  return CommandResult::ok(repair_utf8(download.path));
}

}  // namespace quelt::update
