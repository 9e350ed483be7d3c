/*
 * Turns URL texts into verdicts on loads, new windows and downloads. Each navigation decision
 * first sorts the URL with classify_scheme, then asks Origins whether its origin may stay in the
 * window. A web URL that decide_navigation cannot settle gets check_document, and decide_document
 * judges it once it is to become the top-level document. The decision functions keep no state;
 * what must be remembered between calls sits in Activation (the latest press) and CrashSuspects
 * (frame loads still unanswered), and both take the current time from the caller.
 */
#include "host/desktop/navigation.hpp"

#include "call/access.hpp"
#include "call/origin.hpp"
#include "config/schemes.hpp"
#include "url/percent.hpp"

#include <algorithm>
#include <cctype>

namespace quelt::desktop {

namespace {

// The URL whose origin counts: a blob URL's origin is that of the URL inside it. Patterns and
// the local pages' base are matched against that URL.
std::optional<url::Url> origin_url(std::string_view text) {
  auto u = url::parse(text);
  if (u && u->scheme() == "blob") return url::parse(u->pathname());
  return u;
}

// The views point into text, which must outlive them. Runs of separators give no empty entries:
// "a, b" yields "a" and "b".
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

// The first pattern that does not parse, or a bad local base, fails the whole call. A panel_url
// that does not parse is no error: it merely leaves panel_origin_ empty.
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
    // "null" stands for an opaque origin. Storing it would make unrelated opaque documents compare
    // equal to the panel in may_load.
    if (std::string origin = host::document_origin(*u); origin != "null") o.panel_origin_ = std::move(origin);
  }
  return Result<Origins>::ok(std::move(o));
}

// Narrower than may_load: a page that passes only through panel_origin_ or navigation_ may be
// shown, but gets no downloads or child windows, since those decisions ask is_panel.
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
  // Left empty when the URL does not parse. Such a URL falls through to external below, so callers
  // test for the empty scheme before handing anything over.
  if (scheme_out != nullptr) *scheme_out = scheme;
  if (scheme == "http" || scheme == "https") return Scheme::web;
  if (scheme == config::kAppScheme) return Scheme::own;
  if (scheme == config::kBulkScheme) return Scheme::private_;
  if (scheme == config::kErrorPageScheme) return Scheme::error_page;
  if (scheme == "about" || scheme == "data" || scheme == "blob" || scheme == "javascript") return Scheme::inline_;
  if (scheme == "file") return Scheme::file;
  if (scheme == "mailto" || scheme == "tel") return Scheme::mail;
  return Scheme::external;
}

namespace {

Decision refuse(std::string reason, std::string scheme = {}) { return {Verdict::refuse, std::move(reason), std::move(scheme), {}}; }

std::string without_fragment(std::string_view url) { return std::string(url.substr(0, url.find('#'))); }

// A URL that would start another program: mail and phone links go at once (a mail link
// without the files it names), anything else after the user confirms; neither ever without
// a gesture.
Decision hand_over(Scheme kind, const std::string& scheme, std::string_view url, bool user_gesture) {
  if (!user_gesture) return refuse("a " + scheme + ": link without a user gesture", scheme);
  if (kind != Scheme::mail) return {Verdict::confirm_open, {}, scheme, {}};
  std::string target = without_attachments(url);
  // An empty target means the URL itself is handed over, so it is filled only when parameters were
  // taken out.
  if (target == url) target.clear();
  return {Verdict::open_browser, {}, scheme, std::move(target)};
}

}  // namespace

Decision decide_navigation(const Origins& origins, std::string_view url, bool user_gesture, bool by_shell) {
  std::string scheme;
  switch (Scheme kind = classify_scheme(url, &scheme)) {
    case Scheme::web:
      if (origins.may_load(url)) return {Verdict::load, {}, scheme, {}};
      // Whether this is a frame or the window itself is not known here, so the gesture is not
      // weighed yet; decide_document does that.
      return {Verdict::check_document, {}, scheme, {}};
    case Scheme::own:
      // The application's own pages show what the shell puts in them: only the shell opens them.
      if (!by_shell) return refuse("the application's own pages open only from the shell", scheme);
      return {Verdict::load, {}, scheme, {}};
    case Scheme::error_page:
      // Only the shell shows its error page (the window's recovery lets its own load through).
      if (!by_shell) return refuse("the error page shows only from the shell", scheme);
      return {Verdict::load, {}, scheme, {}};
    case Scheme::inline_:
      return {Verdict::load, {}, scheme, {}};
    case Scheme::file:
      return refuse("local files are not opened", scheme);
    case Scheme::private_:
      return refuse("not a document", scheme);
    case Scheme::mail:
    case Scheme::external:
      // An unparsable URL arrives here as external with an empty scheme; without this check the
      // user could be asked to open it.
      if (scheme.empty()) return refuse("not a URL");
      return hand_over(kind, scheme, url, user_gesture);
  }
  return refuse("not a URL");
}

Decision decide_document(const Origins& origins, std::string_view url, const TopNavigation& how) {
  std::string scheme;
  Scheme kind = classify_scheme(url, &scheme);
  if (kind == Scheme::own || kind == Scheme::error_page) {
    if (!how.by_shell) return refuse("the application's own pages open only from the shell", scheme);
    return {Verdict::load, {}, scheme, {}};
  }
  // Not limited to web URLs: a blob URL passes too when the URL inside it is on an allowed origin.
  if (origins.may_load(url)) {
    // A page in the window takes it elsewhere on its own; a frame of another site (the
    // Referer names the page that asked) needs the user's press in it.
    if (how.by_shell || how.user_gesture || origins.may_load(how.referrer)) return {Verdict::load, {}, scheme, {}};
    return refuse(how.referrer.empty() ? "a page that does not say who it is, without a user gesture"
                                       : "asked by " + how.referrer + " without a user gesture",
                  scheme);
  }
  // This also stops inline URLs such as data:, which decide_navigation lets through, from becoming
  // the top-level document unless may_load accepted them.
  if (kind != Scheme::web) return refuse("not a page of the panel", scheme);
  if (!how.user_gesture) return refuse("another site, without a user gesture", scheme);
  return {Verdict::open_browser, {}, scheme, {}};
}

Decision decide_new_window(const Origins& origins, std::string_view url, std::string_view opener_url,
                           bool user_gesture, bool from_top_document) {
  std::string scheme;
  Scheme kind = classify_scheme(url, &scheme);
  // A native window is the panel's top-level document's own, asked with the user's press in it:
  // an empty one takes the origin of the frame that asked, which the engine does not name.
  const bool panel_asks = origins.is_panel(opener_url) && from_top_document && user_gesture;
  // Tested before the scheme: "about:blank" would otherwise end in the default refusal below, even
  // when the panel asks for it.
  if (url.empty() || url == "about:blank") {
    if (panel_asks) return {Verdict::popup, {}, "about", {}};
    return refuse("an empty window not asked by the panel's own document", "about");
  }
  // Being on a loadable origin is not enough to go on to the browser branch: a panel page that
  // fails panel_asks is refused here, not opened outside.
  if (kind == Scheme::web && origins.may_load(url)) {
    if (panel_asks) return {Verdict::popup, {}, scheme, {}};
    return refuse("a window not asked by the panel's own document", scheme);
  }
  switch (kind) {
    case Scheme::web:
      if (!user_gesture) return refuse("a window to another site without a user gesture", scheme);
      return {Verdict::open_browser, {}, scheme, {}};
    case Scheme::mail:
    case Scheme::external:
      if (scheme.empty()) return refuse("not a URL");
      return hand_over(kind, scheme, url, user_gesture);
    default:
      return refuse("not a page of the panel", scheme);
  }
}

// The order matters: the top-level document must be on the panel's origins before a gesture
// counts. Without a gesture, a link to a panel URL is saved if top_active and asked about if not,
// while a link to another site is refused.
DownloadVerdict decide_download(const Origins& origins, const DownloadRequest& r) {
  if (!origins.is_panel(r.top_url)) return DownloadVerdict::refuse;
  if (r.user_gesture) return DownloadVerdict::save;
  if (r.start == DownloadStart::frame_response) return DownloadVerdict::refuse;
  const bool panels_own = r.start == DownloadStart::top_response || origins.is_panel(r.url);
  if (!panels_own) return DownloadVerdict::refuse;
  return r.top_active ? DownloadVerdict::save : DownloadVerdict::ask;
}

std::string without_attachments(std::string_view url) {
  std::string scheme;
  classify_scheme(url, &scheme);
  const std::size_t q = url.find('?');
  if (scheme != "mailto" || q == std::string_view::npos) return std::string(url);
  const std::size_t hash = url.find('#', q);
  std::string_view query = url.substr(q + 1, hash == std::string_view::npos ? std::string_view::npos : hash - q - 1);
  std::string kept;
  std::size_t i = 0;
  // The bound is inclusive so that an empty query still takes one harmless pass; its empty field
  // is dropped below. After the last field, i becomes size + 1 and the loop ends.
  while (i <= query.size()) {
    std::size_t end = query.find('&', i);
    if (end == std::string_view::npos) end = query.size();
    std::string_view field = query.substr(i, end - i);
    // The name is decoded and lower-cased only for the comparison, so "%41ttach" is recognised as
    // "attach"; fields that stay are copied in their original encoding.
    std::string name = url::percent_decode(field.substr(0, field.find('='))).value_or("");
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
    if (!field.empty() && name != "attach" && name != "attachment") {
      kept += kept.empty() ? "" : "&";
      kept += field;
    }
    i = end + 1;
  }
  std::string out(url.substr(0, q));
  if (!kept.empty()) out += "?" + kept;
  if (hash != std::string_view::npos) out += url.substr(hash);
  return out;
}

// Each press starts afresh: it can be taken once, and does not count for the top-level document
// until top_document_pressed follows.
void Activation::press(Kind kind, Clock::time_point now) {
  last_ = now;
  kind_ = kind;
  in_top_ = false;
  taken_ = false;
}

void Activation::top_document_pressed(Clock::time_point now) {
  // The document's word follows the press by the time the engine takes to deliver it.
  if (last_ && now - *last_ < std::chrono::seconds(1)) in_top_ = true;
}

void Activation::reset() { *this = Activation(); }

bool Activation::recent(Clock::time_point now) const { return last_ && now - *last_ <= kDuration; }

bool Activation::top_document_active(Clock::time_point now) const { return in_top_ && recent(now); }

bool Activation::just_pressed_key(Clock::time_point now) const {
  return last_ && kind_ == Kind::key && now - *last_ <= std::chrono::seconds(1);
}

// Taking a press leaves last_ alone, so recent and top_document_active still hold afterwards; only
// a second take fails, until the next press.
bool Activation::take(Clock::time_point now) {
  if (taken_ || !recent(now)) return false;
  taken_ = true;
  return true;
}

namespace {

constexpr auto kCrashWindow = std::chrono::seconds(10);

std::string host_of(std::string_view text) {
  auto u = url::parse(text);
  return u && u->host_kind() != url::Url::HostKind::none ? std::string(u->hostname()) : std::string();
}

}  // namespace

void CrashSuspects::started(std::string_view url, Clock::time_point now) {
  std::erase_if(pending_, [&](const Pending& p) { return now - p.when > kCrashWindow; });
  pending_.push_back({without_fragment(url), now});
  // New entries go to the back, so the front one dropped here is the oldest; this bounds the list
  // when many frames load at once.
  if (pending_.size() > 64) pending_.erase(pending_.begin());
}

void CrashSuspects::answered(std::string_view url) {
  const std::string key = without_fragment(url);
  std::erase_if(pending_, [&](const Pending& p) { return p.url == key; });
}

std::vector<std::string> CrashSuspects::crashed(const Origins& origins, Clock::time_point now) {
  std::vector<std::string> added;
  for (const Pending& p : pending_) {
    // The age is checked again because started prunes only when another navigation begins: an
    // entry 12 s old may still be in the list.
    if (now - p.when > kCrashWindow || origins.may_load(p.url)) continue;
    std::string host = host_of(p.url);
    // Skipping hosts already blocked keeps the list free of duplicates, so the result names only
    // hosts newly blocked by this crash.
    if (host.empty() || std::find(blocked_hosts_.begin(), blocked_hosts_.end(), host) != blocked_hosts_.end()) continue;
    blocked_hosts_.push_back(host);
    added.push_back(std::move(host));
  }
  // These navigations ended with the process; keeping them would blame them again for a second
  // crash soon after.
  pending_.clear();
  return added;
}

// The match is on the host alone, so one suspect URL blocks every path on that host. URLs without
// a host are never blocked.
bool CrashSuspects::blocked(std::string_view url) const {
  const std::string host = host_of(url);
  return !host.empty() && std::find(blocked_hosts_.begin(), blocked_hosts_.end(), host) != blocked_hosts_.end();
}

}  // namespace quelt::desktop
