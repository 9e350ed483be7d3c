#pragma once
// Event listening: which handlers the page of a window has registered for which event
// names, and the four event commands of the page API.

#include "call/command.hpp"

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

namespace quelt {

class ListenerRegistry {
 public:
  void add(std::string_view event, std::uint64_t handler) { entries_.emplace(std::string(event), handler); }
  bool remove(std::string_view event, std::uint64_t handler) { return entries_.erase({std::string(event), handler}) > 0; }
  bool has(std::string_view event) const {
    auto it = entries_.lower_bound({std::string(event), 0});
    return it != entries_.end() && it->first == event;
  }
  void clear() { entries_.clear(); }
  std::size_t size() const { return entries_.size(); }

 private:
  std::set<std::pair<std::string, std::uint64_t>> entries_;
};

// Event names are made of ASCII letters, digits and "-", "/", ":", "_", ".".
bool valid_event_name(std::string_view name);

// Finds the listener registry of the window with this label, or nullptr.
using RegistryLookup = std::function<ListenerRegistry*(std::string_view window_label)>;

// Adds event_listen, event_unlisten, event_emit and event_emit_to.
void add_event_commands(CommandGroup& table, RegistryLookup lookup);

}  // namespace quelt
