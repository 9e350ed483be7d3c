#pragma once
// Shared fixtures of the update tests: a temporary directory, environment overrides, a
// recording application handle, the update commands behind the real call path, and the
// minisign tool for keys and signatures.

#include "call/dispatcher.hpp"
#include "common/process.hpp"
#include "update/commands.hpp"

#include <glib.h>
#include <nlohmann/json.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace quelt::update::testing {

namespace fs = std::filesystem;

inline std::string read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), {});
}

inline void write_file(const fs::path& p, std::string_view text) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f << text;
}

class TempDir {
 public:
  TempDir() {
    std::string tmpl = "/tmp/quelt-update-test-XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    // A test may leave a directory without write permission behind.
    for (auto& e : fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec)) {
      if (e.is_directory(ec) && !e.is_symlink(ec)) fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

class RecordingApp : public AppHandle {
 public:
  void emit(std::string_view event, const Json& payload) override { record(event, payload.dump()); }
  void emit_to(std::string_view, std::string_view event, const Json& payload) override {
    record(event, payload.dump());
  }
  void emit_serialized(std::string_view event, std::string_view payload) override { record(event, payload); }
  void exit(int code) override {
    std::lock_guard lock(mutex_);
    exits_.push_back(code);
    changed_.notify_all();
  }

  std::vector<std::pair<std::string, std::string>> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<int> exits() const {
    std::lock_guard lock(mutex_);
    return exits_;
  }
  // Waits until at least n exit requests have arrived (bounded, so a fault cannot hang).
  std::vector<int> wait_for_exits(std::size_t n) const {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(10), [&] { return exits_.size() >= n; });
    return exits_;
  }

 private:
  void record(std::string_view event, std::string_view payload) {
    std::lock_guard lock(mutex_);
    events_.emplace_back(event, payload);
  }
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::pair<std::string, std::string>> events_;
  std::vector<int> exits_;
};

class AllowAll : public Authorizer {
 public:
  bool allows(std::string_view, const Caller&) const override { return true; }
};

// A well-formed key line that signs nothing: the commands' default where a test needs a build
// with a key but no real signature.
inline const std::string kPlaceholderKey = "RWQBAgMEBQYHCAABAgMEBQYHCAkKCwwNDg8QERITFBUWFxgZGhscHR4f";

inline UpdateConfig test_config(std::string public_key = kPlaceholderKey) {
  UpdateConfig c;
  c.public_key = std::move(public_key);
  c.exit_delay = std::chrono::milliseconds(10);
  return c;
}

// The update commands behind a dispatcher, with their slot registered as the setup step does.
class Harness {
 public:
  explicit Harness(UpdateConfig config = test_config()) : app(std::make_shared<RecordingApp>()) {
    state.manage<UpdateSlot>();
    CommandGroup group;
    add_update_commands(group, std::move(config));
    dispatcher.emplace(command_table({group}), std::make_shared<AllowAll>(), state, app);
  }

  CommandResult call(std::string_view command, const Json& args) const {
    const std::string text = args.dump();  // through the page's path: JSON text parsed by the host
    return dispatcher->dispatch(command, std::string_view(text), Caller{"main", "main", "https://app.quelt.io/"});
  }
  CommandResult begin(const Json& args) const { return call("quelt_update_begin", args); }
  CommandResult chunk(std::string_view data) const { return call("quelt_update_chunk", {{"data", data}}); }
  CommandResult install() const { return call("quelt_update_install", Json::object()); }

  UpdateFields fields() {
    auto guard = state.get<UpdateSlot>()->lock();
    return guard.fields();
  }

  StateRegistry state;
  std::shared_ptr<RecordingApp> app;
  std::optional<Dispatcher> dispatcher;
};

// Standard base64 with padding, written the plain way.
inline std::string encode_base64(std::string_view bytes) {
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 | (unsigned char)bytes[i + 2];
    for (int s = 18; s >= 0; s -= 6) out.push_back(alphabet[(v >> s) & 63]);
  }
  if (bytes.size() - i == 1) {
    unsigned v = (unsigned char)bytes[i] << 16;
    out += {alphabet[v >> 18], alphabet[(v >> 12) & 63], '=', '='};
  } else if (bytes.size() - i == 2) {
    unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8;
    out += {alphabet[v >> 18], alphabet[(v >> 12) & 63], alphabet[(v >> 6) & 63], '='};
  }
  return out;
}

inline bool run_quietly(const std::vector<std::string>& argv) {
  auto r = process::spawn(argv, {.in = process::Stdio::null, .out = process::Stdio::null, .err = process::Stdio::null});
  return r && process::exited_zero(process::wait(r.value().pid));
}

// The minisign program, found on the search path when the tests start (tests change PATH).
inline std::string find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  for (std::size_t start = 0; start <= dirs.size();) {
    std::size_t colon = dirs.find(':', start);
    if (colon == std::string::npos) colon = dirs.size();
    fs::path candidate = fs::path(dirs.substr(start, colon - start)) / name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    start = colon + 1;
  }
  return name;
}
inline const std::string kMinisign = find_program("minisign");

// A minisign key pair made at test time, without a password.
struct MinisignKey {
  fs::path public_file;
  fs::path secret_file;
  std::string key_line;  // second line of the public key file
};

inline MinisignKey make_minisign_key(const fs::path& dir, const std::string& name) {
  MinisignKey k{dir / (name + ".pub"), dir / (name + ".key"), {}};
  if (!run_quietly({kMinisign, "-G", "-f", "-W", "-p", k.public_file, "-s", k.secret_file})) {
    throw std::runtime_error("minisign -G failed");
  }
  std::string pub = read_file(k.public_file);
  std::size_t nl = pub.find('\n');
  k.key_line = pub.substr(nl + 1, pub.find('\n', nl + 1) - nl - 1);
  return k;
}

// Signs file with minisign (prehashed unless legacy) and returns the signature file's text.
inline std::string minisign_sign(const MinisignKey& key, const fs::path& file, bool legacy = false) {
  fs::path sig = file.string() + ".minisig";
  std::vector<std::string> argv{kMinisign, "-S", "-s", key.secret_file, "-m", file, "-x", sig};
  if (legacy) argv.insert(argv.begin() + 2, "-l");
  if (!run_quietly(argv)) throw std::runtime_error("minisign -S failed");
  return read_file(sig);
}

// Runs the default main context until the released child pid has been reaped (bounded).
inline bool reap(pid_t pid) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    if (access(("/proc/" + std::to_string(pid)).c_str(), F_OK) != 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// Waits until file holds at least n lines (bounded) and returns its lines.
inline std::vector<std::string> wait_for_lines(const fs::path& file, std::size_t n) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::vector<std::string> lines;
  for (;;) {
    lines.clear();
    std::string text = read_file(file);
    std::size_t start = 0;
    for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
      lines.push_back(text.substr(start, nl - start));
    if (lines.size() >= n || std::chrono::steady_clock::now() >= deadline) return lines;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// The update commands on a private TMPDIR: the usual set-up of a file-level test.
class UpdateTest : public ::testing::Test {
 protected:
  TempDir tmp;
  ScopedEnv tmpdir{"TMPDIR", tmp.path().string()};
  Harness h;
  fs::path update_dir() const { return tmp.path() / "quelt-update"; }
};

}  // namespace quelt::update::testing
