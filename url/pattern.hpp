#pragma once
// Patterns of remote pages, for the permission table and for where a window may navigate.

#include "url/url.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quelt::url {

// A remote page pattern of the form scheme://host[:port][/path], where the host may start
// with "*." to stand for one or more labels in front of the rest. Without a port only the
// scheme's default port matches; without a path (or with "/") any path matches, and any
// query and fragment always match. Hosts are compared in the parser's serialised form, so
// the pattern and the page agree on case, percent-encoding and IDNA.
class UrlPattern {
 public:
  // Nothing when the text is not such a pattern (query or fragment given, unparsable host...).
  static std::optional<UrlPattern> parse(std::string_view pattern);

  bool matches(const url::Url& page) const;

  // The pattern as written.
  const std::string& text() const { return text_; }

 private:
  std::string text_;
  std::string scheme_;
  std::string host_;  // with the "*." taken off when wildcard_
  bool wildcard_ = false;
  std::optional<std::uint16_t> port_;
  std::string path_;  // empty: any path; otherwise an fnmatch pattern on the page's path
};

// Shell-style glob match, fnmatch(3) without flags; a text or pattern holding a NUL matches
// nothing.
bool glob_matches(std::string_view pattern, std::string_view text);

}  // namespace quelt::url
