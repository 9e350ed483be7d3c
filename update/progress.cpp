/*
 * Computes the download percentage and formats it with the byte counts as the progress event's
 * JSON.
 */
#include "update/progress.hpp"

#include <cmath>

namespace quelt::update {

std::int32_t progress_percent(std::uint64_t received, std::uint64_t total) {
  if (total == 0) return -1;
  double percent = std::round(static_cast<double>(received) / static_cast<double>(total) * 100.0);
  // Capped before the cast, so a huge ratio cannot overflow the integer. Rounding shows 999 of
  // 1000 as 100.
  return percent >= 100.0 ? 100 : static_cast<std::int32_t>(percent);
}

std::string progress_payload(std::uint64_t received, std::uint64_t total) {
  return "{\"received\":" + std::to_string(received) + ",\"total\":" + std::to_string(total) +
         ",\"percent\":" + std::to_string(progress_percent(received, total)) + "}";
}

}  // namespace quelt::update
