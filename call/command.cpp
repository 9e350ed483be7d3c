/*
 * Merges the groups into one table; when a name is declared twice, the later handler replaces the
 * earlier one.
 */
#include "call/command.hpp"

#include <nlohmann/json.hpp>

namespace quelt {

CommandTable command_table(const std::vector<CommandGroup>& groups) {
  CommandTable table;
  for (const CommandGroup& group : groups) {
    for (const Command& c : group.commands()) {
      if (c.run) table.insert_or_assign(c.name, c.run);
    }
  }
  return table;
}

}  // namespace quelt
