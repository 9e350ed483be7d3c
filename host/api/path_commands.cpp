/*
 * Registers the path commands as handlers that read their arguments, call the paths functions and
 * wrap the result. Commands taking a single path share on_path, those taking a list share
 * string_list, and the base directory command has its own handler because its lookup can fail with
 * an error of its own.
 */
#include "host/api/path_commands.hpp"

#include <nlohmann/json.hpp>

namespace quelt {

namespace {

std::vector<std::string> string_list(const Args& a, std::string_view key) {
  Json v = a.required<Json>(key);
  std::vector<std::string> out;
  // The message describes the value that doesn't fit: the whole argument when it isn't an array,
  // otherwise the first element that isn't a string.
  auto bad = [&](const Json& item) {
    return ArgError("invalid args `" + std::string(key) + "` for command `" + std::string(a.command()) +
                    "`: invalid type: " + describe_json(item) + ", expected a sequence of strings");
  };
  if (!v.is_array()) throw bad(v);
  for (const Json& p : v) {
    if (!p.is_string()) throw bad(p);
    out.push_back(p.get<std::string>());
  }
  return out;
}

// The path is read before f runs, and f also gets the Args, so a command such as path_basename can
// read further arguments.
template <class F>
Handler on_path(F f) {
  return [f](Invocation& inv) {
    Args a(inv.command, inv.args);
    return CommandResult::ok(f(a.required<std::string>("path"), a));
  };
}

}  // namespace

void add_path_commands(CommandGroup& table, std::function<paths::DirContext()> context,
                       std::function<std::string()> cwd) {
  table["path_resolve_directory"] = [context](Invocation& inv) {
    Args a(inv.command, inv.args);
    std::string directory = a.required<std::string>("directory");
    std::optional<std::string> path = a.optional<std::string>("path");
    Result<std::string> base = paths::resolve_directory(directory, context());
    if (!base) return CommandResult::error(base.error());
    // An absent or empty path gives the base directory itself. The base is looked up first, so its
    // error comes before one about the path.
    if (path && !path->empty()) {
      if (paths::is_absolute(*path)) return CommandResult::error("path must be relative to the base directory");
      return CommandResult::ok(paths::join({base.value(), *path}));
    }
    return CommandResult::ok(base.value());
  };
  table["path_resolve"] = [cwd](Invocation& inv) {
    Args a(inv.command, inv.args);
    // cwd is asked at each call, even when an absolute path in the list makes it irrelevant.
    return CommandResult::ok(paths::resolve(string_list(a, "paths"), cwd()));
  };
  table["path_join"] = [](Invocation& inv) {
    Args a(inv.command, inv.args);
    return CommandResult::ok(paths::join(string_list(a, "paths")));
  };
  table["path_normalize"] = on_path([](const std::string& p, const Args&) { return paths::normalize(p); });
  table["path_dirname"] = on_path([](const std::string& p, const Args&) { return paths::dirname(p); });
  table["path_extname"] = on_path([](const std::string& p, const Args&) { return paths::extname(p); });
  table["path_basename"] = on_path([](const std::string& p, const Args& a) {
    return paths::basename(p, a.optional<std::string>("ext").value_or(""));
  });
  table["path_is_absolute"] = on_path([](const std::string& p, const Args&) { return paths::is_absolute(p); });
}

}  // namespace quelt
