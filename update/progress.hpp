#pragma once
// The payload of the "quelt://update-progress" event.

#include <cstdint>
#include <string>

namespace quelt::update {

// -1 when no size was declared (total 0); otherwise received / total * 100 rounded half away
// from zero and capped at 100.
std::int32_t progress_percent(std::uint64_t received, std::uint64_t total);

// The payload as compact JSON text with its members in the order received, total, percent.
std::string progress_payload(std::uint64_t received, std::uint64_t total);

}  // namespace quelt::update
