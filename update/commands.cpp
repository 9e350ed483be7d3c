#include "update/commands.hpp"

#include "update/download.hpp"
#include "update/install.hpp"
#include "update/signature.hpp"

#include <nlohmann/json.hpp>

#include <memory>

namespace quelt::update {

namespace {

struct BeginArgs {
  std::string filename;
  std::uint64_t total;
  std::optional<std::string> signature;
};

BeginArgs decode_begin(const Args& a) {
  return {a.required<std::string>("filename"), a.optional<std::uint64_t>("total").value_or(0),
          a.optional<std::string>("signature")};
}

// Runs body with the registered slot once the arguments are decoded; a decoding failure
// returns the host's argument error and leaves the slot alone.
template <class Decode, class Body>
Handler slot_command(Decode decode, Body body) {
  return [decode, body](Invocation& inv) -> CommandResult {
    UpdateSlot* slot = inv.state.get<UpdateSlot>();
    try {
      auto decoded = decode(Args(inv.command, inv.args));
      if (slot == nullptr) return CommandResult::error("update state not registered");
      return body(*slot, decoded, inv);
    } catch (const ArgError& e) {
      return CommandResult::error(e.what());
    }
  };
}

// The chunk's text when args has a string member "data", else null.
const std::string* chunk_text(const Json& args) {
  if (!args.is_object()) return nullptr;
  auto it = args.find("data");
  return it != args.end() ? it->get_ptr<const std::string*>() : nullptr;
}

// The chunk's bytes when args has a member "data" that arrived as bytes, else null.
const Json::binary_t* chunk_bytes(const Json& args) {
  if (!args.is_object()) return nullptr;
  auto it = args.find("data");
  return it != args.end() && it->is_binary() ? &it->get_binary() : nullptr;
}

}  // namespace

void add_update_commands(CommandGroup& table, UpdateConfig config) {
  // Without a key nothing downloaded could ever be installed: begin refuses at once rather
  // than let the page stream a whole installer first.
  const bool has_key = parse_public_key(config.public_key).has_value();
  auto shared = std::make_shared<const UpdateConfig>(std::move(config));
  table["quelt_update_begin"] = slot_command(&decode_begin, [has_key](UpdateSlot& slot, BeginArgs& a, Invocation&) {
    if (!has_key) return CommandResult::error("no update key");
    return begin_download(slot, a.filename, a.total, std::move(a.signature));
  });
  // A chunk is read where it lies in the arguments object, which outlives the call: at a
  // megabyte or more, a copy would cost about as much as decoding it.
  table["quelt_update_chunk"] = [](Invocation& inv) -> CommandResult {
    UpdateSlot* slot = inv.state.get<UpdateSlot>();
    // The page API sends a chunk given as bytes as they are, with no base64 on either side.
    if (const Json::binary_t* bytes = chunk_bytes(inv.args)) {
      if (slot == nullptr) return CommandResult::error("update state not registered");
      return append_bytes(*slot, bytes->data(), bytes->size(), inv.app);
    }
    std::string_view data;
    if (const std::string* text = chunk_text(inv.args)) {
      data = *text;
    } else {
      try {
        // Not a string: the decoder's own error for the argument.
        Args(inv.command, inv.args).required<std::string>("data");
      } catch (const ArgError& e) {
        return CommandResult::error(e.what());
      }
    }
    if (slot == nullptr) return CommandResult::error("update state not registered");
    return append_chunk(*slot, data, inv.app);
  };
  table["quelt_update_install"] = slot_command([](const Args&) { return 0; },
                                               [shared](UpdateSlot& slot, int, Invocation& inv) {
                                                 return install_update(slot, inv.app,
                                                                       {shared->public_key, shared->exit_delay});
                                               });
}

}  // namespace quelt::update
