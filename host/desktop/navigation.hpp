#pragma once
// Where a window's documents may go: which origins stay in the window, which links go to the
// system browser or another program, which new windows open as child windows. Plain
// decisions on URL texts; the engine glue in host/gtk/ acts on them.

#include "call/result.hpp"
#include "url/pattern.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quelt::desktop {

// The origins a window's top-level document may be on.
class Origins {
 public:
  // panel_patterns: the remote URL patterns the permission table grants; local_base: the
  // base URL of the host's own scheme; panel_url: the configured panel page, whose origin
  // always loads; navigation_origins: the build's extra origins (sign-in providers), URL
  // patterns separated by white space, commas or semicolons. An unusable pattern gives an
  // error text naming it.
  static Result<Origins> make(const std::vector<std::string>& panel_patterns,
                              std::string_view local_base, std::string_view panel_url,
                              std::string_view navigation_origins);

  // On the panel's origins, the ones the permission table grants: the granted patterns or
  // the application's own pages. Only these documents may download.
  bool is_panel(std::string_view url) const;
  // May be the window's top-level document: the panel's origins, the panel URL's origin or
  // a navigation origin.
  bool may_load(std::string_view url) const;

 private:
  std::vector<url::UrlPattern> panel_;
  std::vector<url::UrlPattern> navigation_;
  std::optional<url::Url> local_base_;
  std::string panel_origin_;  // the panel URL's origin; empty when it has none
};

// The kinds of URL a navigation can lead to.
enum class Scheme {
  web,       // http, https
  own,       // the host's own scheme, serving the application's pages
  inline_,   // about, data, blob, javascript: left to the engine
  file,      // local files: never loaded
  private_,  // the host's internal call route: never a document
  mail,      // mailto, tel: handed to the desktop without asking
  external,  // any other scheme: a local program, only after the user confirms
};

// The scheme of url, lower-cased by the parser; an unparsable URL counts as external.
Scheme classify_scheme(std::string_view url, std::string* scheme_out = nullptr);

enum class Verdict {
  load,           // let the engine load it
  check_document, // a web URL off the panel's origins, from a frame the engine does not name:
                  // allowed in frames; judged again if it becomes the top-level document
  open_browser,   // hand the URL to the desktop (the system browser, mail or phone program)
  confirm_open,   // ask the user first, then hand it over
  popup,          // open as a child window of the shell (new windows only)
  refuse,         // do nothing, log reason
};

struct Decision {
  Verdict verdict = Verdict::refuse;
  std::string reason;  // for the log, when refused
  std::string scheme;  // the URL's scheme, for the confirmation
};

// A navigation of some frame of a window, before any request: user_gesture tells whether
// the user started it (a click, a key), as the engine reports.
Decision decide_navigation(const Origins& origins, std::string_view url, bool user_gesture);

// The response of a window's top-level document, about to be shown: url is where the load
// ended, started_by_user whether the navigation that led there had a user gesture.
Decision decide_document(const Origins& origins, std::string_view url, bool started_by_user);

// A request for a new window (window.open, a target=_blank link, a middle click) from a
// window whose top-level document is opener_url.
Decision decide_new_window(const Origins& origins, std::string_view url, std::string_view opener_url,
                           bool user_gesture);

// Whether a download may go ahead. top_url is the committed top-level document of the
// window it started in. The engine does not say which frame started a download:
// from_top_response says it is the answer to a top-level load (a Content-Disposition
// attachment or a type the engine cannot show), which the engine does report; otherwise
// (a link with a download attribute, from any frame) the user must have started it.
bool may_download(const Origins& origins, std::string_view top_url, bool from_top_response, bool user_gesture);

}  // namespace quelt::desktop
