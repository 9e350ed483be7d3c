#pragma once
// The paths group of the page API: base directories and POSIX path arithmetic.

#include "call/command.hpp"
#include "host/api/paths.hpp"

#include <functional>

namespace quelt {

// Adds path_resolve_directory, path_resolve, path_normalize, path_join, path_dirname,
// path_extname, path_basename and path_is_absolute. context is asked for the environment
// at each call, so a changed environment is seen; cwd gives the working directory.
void add_path_commands(CommandGroup& table, std::function<paths::DirContext()> context,
                       std::function<std::string()> cwd);

}  // namespace quelt
