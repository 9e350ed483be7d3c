#pragma once
// The update slot: the record of the update download in progress, shared by the three update
// commands and guarded by one mutex whose poisoned flag outlives any failure.

#include "update/files.hpp"

#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <string>

namespace quelt::update {

struct UpdateFields {
  std::optional<std::string> path;       // download file; absent while no download is in progress
  std::uint64_t total = 0;               // size declared at begin, 0 when none
  std::uint64_t received = 0;            // bytes appended since begin
  std::optional<std::string> signature;  // text of the detached signature given at begin
};

class UpdateSlot {
 public:
  // Holds the slot's lock for one locked section. When it is destroyed while an exception
  // unwinds through that section, it marks the slot poisoned before it unlocks.
  class Guard {
   public:
    explicit Guard(UpdateSlot& slot) : slot_(slot), lock_(slot.mutex_), exceptions_(std::uncaught_exceptions()) {}
    ~Guard() {
      if (std::uncaught_exceptions() > exceptions_) slot_.poisoned_ = true;
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

    // True once any locked section was left by an exception; the fields must then not be used.
    bool poisoned() const { return slot_.poisoned_; }
    UpdateFields& fields() { return slot_.fields_; }

   private:
    UpdateSlot& slot_;
    std::lock_guard<std::mutex> lock_;
    int exceptions_;
  };

  // Locks the slot for the lifetime of the returned guard.
  Guard lock() { return Guard(*this); }

 private:
  std::mutex mutex_;
  bool poisoned_ = false;
  UpdateFields fields_;
};

}  // namespace quelt::update
