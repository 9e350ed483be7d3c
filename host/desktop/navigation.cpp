#include "host/desktop/navigation.hpp"

#include "call/access.hpp"
#include "call/origin.hpp"
#include "config/schemes.hpp"

#include <algorithm>

namespace quelt::desktop {

namespace {

// The URL whose origin counts: a blob URL's origin is that of the URL inside it. Patterns and
// the local pages' base are matched against that URL.
std::optional<url::Url> origin_url(std::string_view text) {
  auto u = url::parse(text);
  if (u && u->scheme() == "blob") return url::parse(u->pathname());
  return u;
}

std::vector<std::string_view> split_list(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t end = text.find_first_of(" \t\n,;", i);
    if (end == std::string_view::npos) end = text.size();
    if (end > i) out.push_back(text.substr(i, end - i));
    i = end + 1;
  }
  return out;
}

bool any_match(const std::vector<url::UrlPattern>& patterns, const url::Url& u) {
  return std::any_of(patterns.begin(), patterns.end(), [&](const url::UrlPattern& p) { return p.matches(u); });
}

}  // namespace

Result<Origins> Origins::make(const std::vector<std::string>& panel_patterns, std::string_view local_base,
                              std::string_view panel_url, std::string_view navigation_origins) {
  Origins o;
  for (const std::string& text : panel_patterns) {
    auto p = url::UrlPattern::parse(text);
    if (!p) return Result<Origins>::error("bad panel origin pattern `" + text + "`");
    o.panel_.push_back(std::move(*p));
  }
  for (std::string_view text : split_list(navigation_origins)) {
    auto p = url::UrlPattern::parse(text);
    if (!p) return Result<Origins>::error("bad QUELT_NAVIGATION_ORIGINS entry `" + std::string(text) + "`");
    o.navigation_.push_back(std::move(*p));
  }
  o.local_base_ = url::parse(local_base);
  if (!o.local_base_) return Result<Origins>::error("bad local base URL `" + std::string(local_base) + "`");
  if (auto u = url::parse(panel_url)) {
    if (std::string origin = host::document_origin(*u); origin != "null") o.panel_origin_ = std::move(origin);
  }
  return Result<Origins>::ok(std::move(o));
}

bool Origins::is_panel(std::string_view text) const {
  auto u = origin_url(text);
  if (!u) return false;
  if (any_match(panel_, *u)) return true;
  return local_base_ && acl::is_local_page(*u, *local_base_);
}

bool Origins::may_load(std::string_view text) const {
  if (is_panel(text)) return true;
  auto u = origin_url(text);
  return u && ((!panel_origin_.empty() && host::document_origin(*u) == panel_origin_) || any_match(navigation_, *u));
}

Scheme classify_scheme(std::string_view text, std::string* scheme_out) {
  auto u = url::parse(text);
  std::string scheme = u ? std::string(u->scheme()) : std::string();
  if (scheme_out != nullptr) *scheme_out = scheme;
  if (scheme == "http" || scheme == "https") return Scheme::web;
  if (scheme == config::kAppScheme) return Scheme::own;
  if (scheme == config::kBulkScheme) return Scheme::private_;
  if (scheme == "about" || scheme == "data" || scheme == "blob" || scheme == "javascript") return Scheme::inline_;
  if (scheme == "file") return Scheme::file;
  if (scheme == "mailto" || scheme == "tel") return Scheme::mail;
  return Scheme::external;
}

namespace {

Decision refuse(std::string reason, std::string scheme = {}) { return {Verdict::refuse, std::move(reason), std::move(scheme)}; }

// A URL that would start another program: mail and phone links go at once, anything else
// after the user confirms; neither ever without a gesture.
Decision hand_over(Scheme kind, const std::string& scheme, bool user_gesture) {
  if (!user_gesture) return refuse("a " + scheme + ": link without a user gesture", scheme);
  return {kind == Scheme::mail ? Verdict::open_browser : Verdict::confirm_open, {}, scheme};
}

}  // namespace

Decision decide_navigation(const Origins& origins, std::string_view url, bool user_gesture) {
  std::string scheme;
  switch (Scheme kind = classify_scheme(url, &scheme)) {
    case Scheme::web:
      if (origins.may_load(url)) return {Verdict::load, {}, scheme};
      return {Verdict::check_document, {}, scheme};
    case Scheme::own:
    case Scheme::inline_:
      return {Verdict::load, {}, scheme};
    case Scheme::file:
      return refuse("local files are not opened", scheme);
    case Scheme::private_:
      return refuse("not a document", scheme);
    case Scheme::mail:
    case Scheme::external:
      if (scheme.empty()) return refuse("not a URL");
      return hand_over(kind, scheme, user_gesture);
  }
  return refuse("not a URL");
}

Decision decide_document(const Origins& origins, std::string_view url, bool started_by_user) {
  std::string scheme;
  Scheme kind = classify_scheme(url, &scheme);
  if (kind == Scheme::own || origins.may_load(url)) return {Verdict::load, {}, scheme};
  if (kind != Scheme::web) return refuse("not a page of the panel", scheme);
  if (!started_by_user) return refuse("another site, without a user gesture", scheme);
  return {Verdict::open_browser, {}, scheme};
}

Decision decide_new_window(const Origins& origins, std::string_view url, std::string_view opener_url,
                           bool user_gesture) {
  std::string scheme;
  Scheme kind = classify_scheme(url, &scheme);
  // An empty window takes its opener's origin.
  if (url.empty() || url == "about:blank") {
    if (origins.may_load(opener_url)) return {Verdict::popup, {}, "about"};
    return refuse("an empty window from a page off the panel", "about");
  }
  if (kind == Scheme::own || origins.may_load(url)) return {Verdict::popup, {}, scheme};
  switch (kind) {
    case Scheme::web:
      if (!user_gesture) return refuse("a window to another site without a user gesture", scheme);
      return {Verdict::open_browser, {}, scheme};
    case Scheme::mail:
    case Scheme::external:
      if (scheme.empty()) return refuse("not a URL");
      return hand_over(kind, scheme, user_gesture);
    default:
      return refuse("not a page of the panel", scheme);
  }
}

bool may_download(const Origins& origins, std::string_view top_url, bool from_top_response, bool user_gesture) {
  return origins.is_panel(top_url) && (from_top_response || user_gesture);
}

}  // namespace quelt::desktop
