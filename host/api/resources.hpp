#pragma once
// The resource table: native objects a page created (images, menus, menu items, tray
// icons), each addressed by a numeric id. The table holds one reference; closing an id
// drops it, and any later use of that id finds nothing.

#include "call/args.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace quelt {

class Resource {
 public:
  virtual ~Resource() = default;
};

using ResourceId = std::uint64_t;

class ResourceTable {
 public:
  // Stores r under a new id. Ids start at 1 and are never reused.
  ResourceId add(std::shared_ptr<Resource> r) {
    ResourceId id = next_++;
    items_.emplace(id, std::move(r));
    return id;
  }

  // The resource with this id when it exists and is a T; nullptr otherwise.
  template <class T>
  std::shared_ptr<T> get(ResourceId id) const {
    auto it = items_.find(id);
    return it == items_.end() ? nullptr : std::dynamic_pointer_cast<T>(it->second);
  }

  // The same, for a command: a resource that does not exist or is of another kind is the
  // invalid-resource error, thrown as the command's argument error.
  template <class T>
  std::shared_ptr<T> require(ResourceId id) const;

  bool contains(ResourceId id) const { return items_.count(id) != 0; }

  // Drops the table's reference. False when no resource has this id.
  bool close(ResourceId id) { return items_.erase(id) > 0; }

  std::size_t size() const { return items_.size(); }

 private:
  std::map<ResourceId, std::shared_ptr<Resource>> items_;
  ResourceId next_ = 1;
};

// The error text for an id that names no resource of the expected kind.
inline std::string invalid_resource_text(ResourceId id) {
  return "resource id " + std::to_string(id) + " is invalid";
}

template <class T>
std::shared_ptr<T> ResourceTable::require(ResourceId id) const {
  if (auto r = get<T>(id)) return r;
  throw ArgError(invalid_resource_text(id));
}

// The resource a command's argument names by its id; the invalid-resource error when it
// names none of kind T.
template <class T>
std::shared_ptr<T> resource_arg(const ResourceTable& table, const Args& a, std::string_view key) {
  return table.require<T>(a.required<std::uint64_t>(key));
}

// The same for an optional argument: nullptr when it is absent.
template <class T>
std::shared_ptr<T> optional_resource_arg(const ResourceTable& table, const Args& a, std::string_view key) {
  auto rid = a.optional<std::uint64_t>(key);
  return rid ? table.require<T>(*rid) : nullptr;
}

}  // namespace quelt
