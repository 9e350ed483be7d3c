#pragma once
// POSIX path arithmetic and the base directories of the XDG conventions, as plain string
// functions. Nothing here touches the file system.

#include "call/result.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quelt::paths {

// Collapses repeated separators and "." segments and resolves ".." against the segment
// before it; ".." above the root of an absolute path is dropped, in a relative path it is
// kept. A trailing separator is kept. The empty path normalises to ".".
std::string normalize(std::string_view path);

// Joins the non-empty parts with "/" and normalises the result; no parts give ".".
std::string join(const std::vector<std::string>& parts);

// Resolves the parts from right to left until an absolute path is formed, starting from cwd
// when none is; the result is normalised and has no trailing separator (except "/").
std::string resolve(const std::vector<std::string>& parts, std::string_view cwd);

// The path without its last segment: "/a/b" -> "/a", "a" -> ".", "/" -> "/".
std::string dirname(std::string_view path);

// The last segment, trailing separators ignored; ext is taken off its end when the segment
// ends in it and is longer than it.
std::string basename(std::string_view path, std::string_view ext = {});

// The extension of the last segment, from its last "." ("" when none, or for dot files).
std::string extname(std::string_view path);

bool is_absolute(std::string_view path);

// Reads an environment variable; nothing when it is unset.
using EnvLookup = std::function<std::optional<std::string>(std::string_view)>;

struct DirContext {
  EnvLookup env;
  std::string identifier;  // the application's identifier, naming its own folders
  std::string executable;  // the running program's path
  // The text of $XDG_CONFIG_HOME/user-dirs.dirs, when the caller could read it.
  std::optional<std::string> user_dirs;
};

// The names of the base directories resolve_directory knows.
const std::vector<std::string_view>& directory_names();

// Resolves a base directory by name ("home", "config", "appData", "download", ...) to its
// absolute path. Fails when the name is unknown ("unknown base directory `x`") or the
// directory is not defined here ("unknown path").
Result<std::string> resolve_directory(std::string_view name, const DirContext& ctx);

// The value of one XDG_<NAME>_DIR entry of a user-dirs.dirs text, with "$HOME" expanded.
std::optional<std::string> user_dir(std::string_view text, std::string_view key, std::string_view home);

}  // namespace quelt::paths
