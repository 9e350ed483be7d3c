#pragma once
// What a native command gives back to the page: a JSON value on success, or an error text
// that rejects the page's promise. The result type itself is common/result.hpp. Only the JSON
// type's declaration comes with this header: a file that makes, reads or copies JSON values
// includes <nlohmann/json.hpp> itself, and the many that only pass them on do not pay for it.

#include "common/result.hpp"

#include <nlohmann/json_fwd.hpp>

#include <string>

namespace quelt {

using Json = nlohmann::json;

using CommandResult = Result<Json>;

// The operating system's description of an error number in the form the commands report:
// "No such file or directory (os error 2)".
std::string os_error_text(int errnum);

}  // namespace quelt
