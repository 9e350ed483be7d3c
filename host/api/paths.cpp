/*
 * Does POSIX path arithmetic on text alone, without looking at the file system, and finds base
 * directories from the environment and user-dirs text in DirContext. normalize, join and resolve
 * all leave "." and ".." to normalize_segments, while dirname, basename and extname only cut the
 * text. resolve_directory builds on them: environment values go through resolve, fallbacks through
 * join, and the user's folders through user_dir.
 */
#include "host/api/paths.hpp"

#include <algorithm>

namespace quelt::paths {

namespace {

// The segments of path after resolving "." and ".."; ".." that climbs above the start is
// kept only when allow_above_root.
std::string normalize_segments(std::string_view path, bool allow_above_root) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  // Equality is allowed so that the empty piece after a final slash is still read and skipped; the
  // step past j then ends the loop.
  while (i <= path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view seg = path.substr(i, j - i);
    if (seg.empty() || seg == ".") {
      // nothing
    } else if (seg == "..") {
      // Only a real name can be cancelled, never a kept "..". "a/../../b" gives "../b" when
      // climbing is allowed and "b" when it isn't.
      if (!out.empty() && out.back() != "..") {
        out.pop_back();
      } else if (allow_above_root) {
        out.push_back(seg);
      }
    } else {
      out.push_back(seg);
    }
    i = j + 1;
  }
  std::string r;
  for (std::size_t k = 0; k < out.size(); ++k) {
    if (k != 0) r += '/';
    r.append(out[k]);
  }
  return r;
}

// The last character is never removed, so "///" becomes "/" and the callers can recognise the
// root.
std::string_view strip_trailing(std::string_view p) {
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  return p;
}

}  // namespace

bool is_absolute(std::string_view path) { return !path.empty() && path.front() == '/'; }

std::string normalize(std::string_view path) {
  if (path.empty()) return ".";
  const bool absolute = is_absolute(path);
  const bool trailing = path.back() == '/';
  std::string r = normalize_segments(path, !absolute);
  if (r.empty() && !absolute) r = ".";
  // A final slash is kept: "a/b/../" gives "a/" and "./" stays "./". For the root r is empty, so
  // no second slash is added.
  if (!r.empty() && trailing) r += '/';
  return absolute ? "/" + r : r;
}

// A later absolute part doesn't start over as it does in resolve: "a" and "/b" give "a/b".
std::string join(const std::vector<std::string>& parts) {
  std::string joined;
  for (const std::string& p : parts) {
    if (p.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += p;
  }
  return joined.empty() ? "." : normalize(joined);
}

std::string resolve(const std::vector<std::string>& parts, std::string_view cwd) {
  std::string resolved;
  bool absolute = false;
  // Goes from the last part to the first, with cwd at index 0, and stops at the first absolute
  // one. For "/x", "/a", "../b" the text grows from "../b/" to "/a/../b/", which gives "/b"; "/x"
  // and cwd are not used.
  for (std::size_t i = parts.size() + 1; i-- > 0 && !absolute;) {
    std::string_view p = i > 0 ? std::string_view(parts[i - 1]) : cwd;
    if (p.empty()) continue;
    resolved = std::string(p) + "/" + resolved;
    absolute = is_absolute(p);
  }
  // Unlike normalize, this drops a final slash. If cwd is relative too, the result stays relative
  // and may begin with "..".
  std::string r = normalize_segments(resolved, !absolute);
  if (absolute) return "/" + r;
  return r.empty() ? "." : r;
}

std::string dirname(std::string_view path) {
  if (path.empty()) return ".";
  std::string_view p = strip_trailing(path);
  if (p == "/") return "/";
  std::size_t slash = p.rfind('/');
  if (slash == std::string_view::npos) return ".";
  std::string_view dir = p.substr(0, slash);
  while (!dir.empty() && dir.back() == '/') dir.remove_suffix(1);
  // An empty rest means the only slashes were at the start, so "/a" gives "/", while "a//b" gives
  // "a".
  return dir.empty() ? "/" : std::string(dir);
}

std::string basename(std::string_view path, std::string_view ext) {
  std::string_view p = strip_trailing(path);
  if (p == "/") return "";
  std::size_t slash = p.rfind('/');
  std::string_view base = slash == std::string_view::npos ? p : p.substr(slash + 1);
  // The name must be longer than ext, so ".txt" with ext ".txt" stays whole, while "a.txt" becomes
  // "a".
  if (!ext.empty() && base.size() > ext.size() && base.substr(base.size() - ext.size()) == ext) {
    base.remove_suffix(ext.size());
  }
  return std::string(base);
}

std::string extname(std::string_view path) {
  std::string base = basename(path);
  std::size_t dot = base.rfind('.');
  if (dot == std::string::npos) return "";
  // A name made of dots before its last one (".bashrc", "..") has no extension.
  if (std::all_of(base.begin(), base.begin() + static_cast<std::ptrdiff_t>(dot), [](char c) { return c == '.'; })) {
    return "";
  }
  // The dot is included and only the last one counts: "a.tar.gz" gives ".gz" and "a." gives ".".
  return base.substr(dot);
}

std::optional<std::string> user_dir(std::string_view text, std::string_view key, std::string_view home) {
  std::optional<std::string> found;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t nl = text.find('\n', i);
    if (nl == std::string_view::npos) nl = text.size();
    std::string_view line = text.substr(i, nl - i);
    i = nl + 1;
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (line.empty() || line.front() == '#') continue;
    std::size_t eq = line.find('=');
    // The key must reach right up to the equals sign; a space between them makes the line count as
    // another key.
    if (eq == std::string_view::npos || line.substr(0, eq) != key) continue;
    std::string_view value = line.substr(eq + 1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\r')) value.remove_suffix(1);
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') continue;
    value = value.substr(1, value.size() - 2);
    std::string path;
    // $HOME is replaced only as a whole first segment, so "$HOMEX/a" is not expanded and, not
    // being absolute, is skipped. A skipped line leaves an earlier match in place.
    if (value.substr(0, 5) == "$HOME" && (value.size() == 5 || value[5] == '/')) {
      path = std::string(home) + std::string(value.substr(5));
    } else if (is_absolute(value)) {
      path = std::string(value);
    } else {
      continue;
    }
    found = normalize(path);  // the last entry wins
    // normalize keeps a final slash, so it is cut here: "$HOME/Music/" with home "/home/u" gives
    // "/home/u/Music". The root keeps its slash.
    if (found->size() > 1 && found->back() == '/') found->pop_back();
  }
  return found;
}

const std::vector<std::string_view>& directory_names() {
  static const std::vector<std::string_view> names = {
      "audio",   "cache",    "config",     "data",     "localData", "desktop",      "document",
      "download", "executable", "font",    "home",     "picture",   "public",       "runtime",
      "template", "video",    "resource",  "temp",     "appConfig", "appData",      "appLocalData",
      "appCache", "appLog",
  };
  return names;
}

Result<std::string> resolve_directory(std::string_view name, const DirContext& ctx) {
  auto env_dir = [&](std::string_view var) -> std::optional<std::string> {
    std::optional<std::string> v = ctx.env(var);
    // The conventions ignore relative values.
    if (!v || !is_absolute(*v)) return std::nullopt;
    // This also tidies the value, so "/tmp/" becomes "/tmp".
    return resolve({*v}, "/");
  };
  auto ok = [](std::string p) { return Result<std::string>::ok(std::move(p)); };
  const Result<std::string> unknown = Result<std::string>::error("unknown path");

  if (std::find(directory_names().begin(), directory_names().end(), name) == directory_names().end()) {
    return Result<std::string>::error("unknown base directory `" + std::string(name) + "`");
  }
  // The temp, runtime and resource directories are settled before HOME is read, so they work
  // without it.
  if (name == "temp") return ok(env_dir("TMPDIR").value_or("/tmp"));
  if (name == "runtime") {
    auto d = env_dir("XDG_RUNTIME_DIR");
    return d ? ok(*d) : unknown;
  }
  if (name == "resource") {
    if (!is_absolute(ctx.executable)) return unknown;
    return ok(dirname(ctx.executable));
  }

  std::optional<std::string> home = env_dir("HOME");
  // From here on an absolute HOME is required, even for a directory whose own variable is set.
  if (!home) return unknown;
  auto under_home = [&](std::string_view var, std::string_view rel) {
    return env_dir(var).value_or(join({*home, std::string(rel)}));
  };
  const std::string config = under_home("XDG_CONFIG_HOME", ".config");
  const std::string data = under_home("XDG_DATA_HOME", ".local/share");
  const std::string cache = under_home("XDG_CACHE_HOME", ".cache");

  if (name == "home") return ok(*home);
  if (name == "config") return ok(config);
  if (name == "data" || name == "localData") return ok(data);
  if (name == "cache") return ok(cache);
  if (name == "executable") return ok(under_home("XDG_BIN_HOME", ".local/bin"));
  if (name == "font") return ok(join({data, "fonts"}));
  if (name == "appConfig") return ok(join({config, ctx.identifier}));
  if (name == "appData" || name == "appLocalData") return ok(join({data, ctx.identifier}));
  if (name == "appCache") return ok(join({cache, ctx.identifier}));
  if (name == "appLog") return ok(join({data, ctx.identifier, "logs"}));

  // The user's own folders, from user-dirs.dirs.
  static const std::pair<std::string_view, std::string_view> kUserDirs[] = {
      {"audio", "XDG_MUSIC_DIR"},         {"desktop", "XDG_DESKTOP_DIR"},   {"document", "XDG_DOCUMENTS_DIR"},
      {"download", "XDG_DOWNLOAD_DIR"},   {"picture", "XDG_PICTURES_DIR"},  {"public", "XDG_PUBLICSHARE_DIR"},
      {"template", "XDG_TEMPLATES_DIR"},  {"video", "XDG_VIDEOS_DIR"},
  };
  for (const auto& [dir, key] : kUserDirs) {
    if (name != dir) continue;
    if (ctx.user_dirs) {
      if (auto p = user_dir(*ctx.user_dirs, key, *home)) return ok(*p);
    }
    // Without a usable entry only the desktop has a fallback; the other user folders are reported
    // as unknown.
    if (name == "desktop") return ok(join({*home, "Desktop"}));
    return unknown;
  }
  // Reached only by a name that is in directory_names but has no branch above, so a new name needs
  // both.
  return unknown;
}

}  // namespace quelt::paths
