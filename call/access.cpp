/*
 * Decides whether a caller may run a command. decide() settles on one page URL, then puts the
 * command's denied entries and after them its allowed ones through entry_matches(), which wants a
 * label and the origin to match within the same entry. No state is kept between calls.
 */
#include "call/access.hpp"

#include <algorithm>

namespace quelt::acl {

namespace {

bool entry_matches(const GrantEntry& entry, const Caller& caller, const url::Url* page, const url::Url& local_base) {
  // An empty window pattern is skipped, not matched against an empty label; the web view patterns
  // can still match.
  bool labels = !entry.window_pattern.empty() && label_matches(entry.window_pattern, caller.window_label);
  if (!labels) {
    labels = std::any_of(entry.webview_patterns.begin(), entry.webview_patterns.end(),
                         [&](const std::string& p) { return label_matches(p, caller.webview_label); });
  }
  // Without a page URL no entry matches, denied or allowed, so decide() ends in a refusal.
  if (!labels || !page) return false;
  if (const auto* pattern = std::get_if<url::UrlPattern>(&entry.origin)) return pattern->matches(*page);
  return is_local_page(*page, local_base);
}

bool any_entry_matches(const std::vector<GrantEntry>& entries, const Caller& caller, const url::Url* page,
                       const url::Url& local_base) {
  return std::any_of(entries.begin(), entries.end(),
                     [&](const GrantEntry& e) { return entry_matches(e, caller, page, local_base); });
}

}  // namespace

bool label_matches(std::string_view pattern, std::string_view label) { return url::glob_matches(pattern, label); }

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
  // May point into parsed, which therefore has to live until both tables have been searched.
  const url::Url* page = caller.parsed_url != nullptr ? caller.parsed_url : parsed ? &*parsed : nullptr;
  const auto denied = table.denied.find(command);
  if (denied != table.denied.end() && any_entry_matches(denied->second, caller, page, local_base)) return false;
  const auto allowed = table.allowed.find(command);
  if (allowed == table.allowed.end()) return false;
  return any_entry_matches(allowed->second, caller, page, local_base);
}

}  // namespace quelt::acl
