#pragma once
// UTF-8 checks shared by the URL parser, the call channel and the update commands.

#include <string>
#include <string_view>

namespace quelt {

// True when bytes are well-formed UTF-8: no overlong forms, no surrogates, nothing past
// U+10FFFF. Long runs of ASCII are checked several bytes at a time.
bool is_valid_utf8(std::string_view bytes);

// Decodes bytes as UTF-8 and encodes the result again: every maximal ill-formed
// subsequence becomes U+FFFD, as the Encoding Standard's decoder replaces them.
std::string repair_utf8(std::string_view bytes);

}  // namespace quelt
