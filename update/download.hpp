#pragma once
// Receiving an installer: starting a download and appending its base64 chunks.

#include "call/app_handle.hpp"
#include "call/result.hpp"
#include "update/slot.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quelt::update {

inline constexpr std::string_view kProgressEvent = "quelt://update-progress";

// Derives the installer name, creates the private update directory and an empty download
// file in it (truncating one of the same name), then points the slot at it with the declared
// size and the signature text. Returns the file's path.
CommandResult begin_download(UpdateSlot& slot, std::string_view filename, std::uint64_t total,
                             std::optional<std::string> signature);

// Decodes one base64 chunk and appends it to the download file under the slot's lock, then
// emits one progress event through app (a null handle or a failing emit is ignored).
// Returns the new received count.
CommandResult append_chunk(UpdateSlot& slot, std::string_view data, const std::shared_ptr<AppHandle>& app);

// The same for a chunk that is already bytes: appended as it is, with the same rules.
CommandResult append_bytes(UpdateSlot& slot, const std::uint8_t* data, std::size_t size,
                           const std::shared_ptr<AppHandle>& app);

}  // namespace quelt::update
