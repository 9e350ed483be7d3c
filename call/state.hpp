#pragma once
// Managed state: at most one value per type, registered once and handed to every command
// that asks for that type. A second registration of the same type keeps the first value.

#include <memory>
#include <typeindex>
#include <unordered_map>
#include <utility>

namespace quelt {

class StateRegistry {
 public:
  // Registers a value of type T built from args. Returns false, and keeps the existing value,
  // when a value of that type is already registered.
  template <class T, class... A>
  bool manage(A&&... args) {
    auto [it, inserted] = values_.try_emplace(std::type_index(typeid(T)));
    if (!inserted) return false;
    it->second = std::make_shared<T>(std::forward<A>(args)...);
    return true;
  }

  // The registered value of type T, or nullptr when none is registered.
  template <class T>
  T* get() const {
    auto it = values_.find(std::type_index(typeid(T)));
    return it == values_.end() ? nullptr : static_cast<T*>(it->second.get());
  }

 private:
  std::unordered_map<std::type_index, std::shared_ptr<void>> values_;
};

}  // namespace quelt
