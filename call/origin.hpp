#pragma once
#include "url/url.hpp"

#include <string_view>

namespace quelt::host {

// The origin of a document at u, as the engine gives it: the URL's origin by the rule of
// registered schemes, so the shell's own pages have one too; "null" when it is opaque.
inline std::string document_origin(const url::Url& u) { return u.origin(url::Url::OriginRule::registered); }

// True when the URL has an origin a call could match: a tuple origin (about:blank, data: and
// file: URLs have none).
bool has_origin(const url::Url& u);

// True when both absolute URLs have the same origin, neither of them opaque.
bool same_origin(std::string_view a, std::string_view b);

}  // namespace quelt::host
