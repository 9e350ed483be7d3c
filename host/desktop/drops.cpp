#include "host/desktop/drops.hpp"

#include <nlohmann/json.hpp>

namespace quelt::desktop {

bool drop_fits(const std::vector<std::uint64_t>& sizes, std::uint64_t limit) {
  std::uint64_t total = 0;
  for (std::uint64_t size : sizes) {
    if (size > limit - total) return false;
    total += size;
  }
  return true;
}

std::string drop_script(const std::vector<DroppedFile>& files) {
  nlohmann::json list = nlohmann::json::array();
  for (const DroppedFile& f : files) {
    list.push_back({{"name", f.name}, {"type", f.type}, {"lastModified", f.last_modified}, {"data", f.base64}});
  }
  // ASCII only, so no line or paragraph separator can break the script; invalid UTF-8 in a
  // file name is replaced.
  return "window.__quelt_drop_files(" + list.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace) + ")";
}

}  // namespace quelt::desktop
