#pragma once
// The three update commands: quelt_update_begin, quelt_update_chunk, quelt_update_install.
// They expect an UpdateSlot registered as managed state.

#include "call/command.hpp"
#include "update/slot.hpp"

#include <chrono>
#include <string>
#include <string_view>

namespace quelt::update {

// The key line of the minisign public key that installers must be signed with, fixed when the
// program is built (QUELT_UPDATE_PUBKEY); empty when the build has none.
std::string_view update_public_key();

struct UpdateConfig {
  std::string public_key{update_public_key()};
  std::chrono::milliseconds exit_delay{900};  // from the installer's start to the exit request
};

// Declares `quelt_update_begin`, `quelt_update_chunk` and `quelt_update_install`, all
// granted, in the group.
void add_update_commands(CommandGroup& table, UpdateConfig config);

}  // namespace quelt::update

namespace quelt {
using update::add_update_commands;
}  // namespace quelt
