/*
 * Parses the text and emits it; text that does not parse goes out as a discarded value.
 */
#include "call/app_handle.hpp"

#include "call/json_text.hpp"

#include <nlohmann/json.hpp>

namespace quelt {

void AppHandle::emit_serialized(std::string_view event, std::string_view payload_json) {
  Result<Json> payload = read_json(payload_json);
  emit(event, payload ? payload.value() : Json(Json::value_t::discarded));
}

}  // namespace quelt
