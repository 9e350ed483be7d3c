#include "call/events.hpp"

#include <nlohmann/json.hpp>

namespace quelt {

bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
              c == ':' || c == '_' || c == '.';
    if (!ok) return false;
  }
  return true;
}

namespace {

std::string checked_event(const Args& a) {
  std::string event = a.required<std::string>("event");
  if (!valid_event_name(event)) throw ArgError("invalid event name `" + event + "`");
  return event;
}

}  // namespace

void add_event_commands(CommandGroup& table, RegistryLookup lookup) {
  table["event_listen"] = [lookup](Invocation& inv) {
    Args a(inv.command, inv.args);
    std::string event = checked_event(a);
    auto handler = a.required<std::uint64_t>("handler");
    ListenerRegistry* r = lookup(inv.caller.window_label);
    if (r == nullptr) return CommandResult::error("no such window");
    r->add(event, handler);
    return CommandResult::ok(handler);
  };
  table["event_unlisten"] = [lookup](Invocation& inv) {
    Args a(inv.command, inv.args);
    std::string event = checked_event(a);
    auto handler = a.required<std::uint64_t>("handler");
    if (ListenerRegistry* r = lookup(inv.caller.window_label)) r->remove(event, handler);
    return CommandResult::ok();
  };
  table["event_emit"] = [](Invocation& inv) {
    Args a(inv.command, inv.args);
    std::string event = checked_event(a);
    Json payload = a.optional<Json>("payload").value_or(nullptr);
    if (inv.app) inv.app->emit(event, payload);
    return CommandResult::ok();
  };
  table["event_emit_to"] = [](Invocation& inv) {
    Args a(inv.command, inv.args);
    std::string target = a.required<std::string>("target");
    std::string event = checked_event(a);
    Json payload = a.optional<Json>("payload").value_or(nullptr);
    if (inv.app) inv.app->emit_to(target, event, payload);
    return CommandResult::ok();
  };
}

}  // namespace quelt
