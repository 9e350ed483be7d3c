#include "url/pattern.hpp"

#include <fnmatch.h>

namespace quelt::url {

namespace {

bool has_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

}  // namespace

// fnmatch(3) without flags on NUL-free texts; a NUL would silently cut the text short. The
// common patterns, "*" and plain text with none of fnmatch's special characters, are
// decided here: fnmatch costs two copies and a multibyte conversion on every call.
bool glob_matches(std::string_view pattern, std::string_view text) {
  if (has_nul(pattern) || has_nul(text)) return false;
  if (pattern == "*") return true;
  const std::size_t special = pattern.find_first_of("*?[\\");
  if (special == std::string_view::npos) return pattern == text;
  // Plain text and one "*" at the end: a prefix (without flags "*" also matches "/").
  if (special == pattern.size() - 1 && pattern.back() == '*') return text.starts_with(pattern.substr(0, special));
  const std::string p(pattern);
  const std::string t(text);
  return ::fnmatch(p.c_str(), t.c_str(), 0) == 0;
}

std::optional<UrlPattern> UrlPattern::parse(std::string_view pattern) {
  const auto sep = pattern.find("://");
  if (sep == std::string_view::npos || sep == 0) return std::nullopt;
  std::string_view rest = pattern.substr(sep + 3);
  if (rest.find_first_of("?#") != std::string_view::npos) return std::nullopt;
  const auto authority_end = rest.find('/');
  std::string_view authority = rest.substr(0, authority_end);
  const std::string_view path = authority_end == std::string_view::npos ? std::string_view{} : rest.substr(authority_end);
  if (authority.find('@') != std::string_view::npos) return std::nullopt;

  UrlPattern out;
  out.text_ = std::string(pattern);
  if (authority.starts_with("*.")) {
    out.wildcard_ = true;
    authority.remove_prefix(2);
  }
  if (authority.empty() || authority.find('*') != std::string_view::npos) return std::nullopt;

  // The parser puts scheme, host, port and path in the same serialised form as a page's URL.
  std::string concrete(pattern.substr(0, sep));
  concrete += "://";
  concrete += authority;
  concrete += path;
  const std::optional<url::Url> parsed = url::parse(concrete);
  if (!parsed || parsed->hostname().empty()) return std::nullopt;
  out.scheme_ = std::string(parsed->scheme());
  out.host_ = std::string(parsed->hostname());
  out.port_ = parsed->port_number();
  if (!path.empty() && parsed->pathname() != "/") out.path_ = std::string(parsed->pathname());
  return out;
}

bool UrlPattern::matches(const url::Url& page) const {
  if (page.scheme() != scheme_) return false;
  const std::string host = page.hostname();
  if (wildcard_) {
    // One or more labels, then a dot, then the pattern's host: the bare host does not match.
    if (host.size() < host_.size() + 2 || !host.ends_with(host_) || host[host.size() - host_.size() - 1] != '.')
      return false;
  } else if (host != host_) {
    return false;
  }
  if (page.port_number() != port_) return false;
  return path_.empty() || glob_matches(path_, page.pathname());
}

}  // namespace quelt::url
