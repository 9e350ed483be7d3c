#include "host/call/access.hpp"

#include <fnmatch.h>

#include <algorithm>

namespace quelt::acl {

namespace {

bool has_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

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

bool entry_matches(const GrantEntry& entry, const Caller& caller, const url::Url* page, const url::Url& local_base) {
  bool labels = !entry.window_pattern.empty() && label_matches(entry.window_pattern, caller.window_label);
  if (!labels) {
    labels = std::any_of(entry.webview_patterns.begin(), entry.webview_patterns.end(),
                         [&](const std::string& p) { return label_matches(p, caller.webview_label); });
  }
  if (!labels || !page) return false;
  if (const auto* pattern = std::get_if<UrlPattern>(&entry.origin)) return pattern->matches(*page);
  return is_local_page(*page, local_base);
}

bool any_entry_matches(const std::vector<GrantEntry>& entries, const Caller& caller, const url::Url* page,
                       const url::Url& local_base) {
  return std::any_of(entries.begin(), entries.end(),
                     [&](const GrantEntry& e) { return entry_matches(e, caller, page, local_base); });
}

}  // namespace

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

bool label_matches(std::string_view pattern, std::string_view label) { return glob_matches(pattern, label); }

bool is_local_page(const url::Url& page, const url::Url& local_base) {
  // Each href starts with its scheme and ":", so pages of another scheme fail the prefix
  // test: they are turned away before either href is made.
  if (page.scheme() != local_base.scheme()) return false;
  const std::string href = page.href();
  const std::string base = local_base.href();
  if (!href.starts_with(base)) return false;
  // A base without a closing "/" still only covers its own path segment.
  if (base.ends_with('/') || href.size() == base.size()) return true;
  const char next = href[base.size()];
  return next == '/' || next == '?' || next == '#';
}

bool decide(const CommandPermissionTable& table, const url::Url& local_base, std::string_view command,
            const Caller& caller) {
  std::optional<url::Url> parsed;
  if (caller.parsed_url == nullptr) parsed = url::parse(caller.url);
  const url::Url* page = caller.parsed_url != nullptr ? caller.parsed_url : parsed ? &*parsed : nullptr;
  const auto denied = table.denied.find(command);
  if (denied != table.denied.end() && any_entry_matches(denied->second, caller, page, local_base)) return false;
  const auto allowed = table.allowed.find(command);
  if (allowed == table.allowed.end()) return false;
  return any_entry_matches(allowed->second, caller, page, local_base);
}

}  // namespace quelt::acl
