#pragma once
// Where a window's documents may go: which origins stay in the window, which links go to the
// system browser or another program, which new windows open as child windows. Plain
// decisions on URL texts; the engine glue in host/gtk/ acts on them.

#include "call/result.hpp"
#include "url/pattern.hpp"

#include <chrono>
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
  error_page,  // the shell's error page: loaded by the shell only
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
  std::string target;  // what is handed to the desktop, when it is not the URL itself
};

// The user's latest presses of a button or a key on a window's web view, and whether the
// window's top-level document received the latest one (rather than a frame in it). The
// engine does not say which frame acts on a click; a script of the shell in the top-level
// document tells the shell when that document received a trusted press, so a press counts
// for the top-level document only once it said so.
class Activation {
 public:
  using Clock = std::chrono::steady_clock;
  // How long a press counts for what it starts: the HTML Standard's transient activation, as
  // browsers measure it, which lasts through promises and timers.
  static constexpr Clock::duration kDuration = std::chrono::seconds(5);
  enum class Kind { pointer, key };

  // A real press on the window's web view, as the toolkit delivered it.
  void press(Kind kind, Clock::time_point now);
  // The top-level document received a trusted press; it counts for the latest press when
  // that came just before.
  void top_document_pressed(Clock::time_point now);
  // The window's document changed: presses before count for nothing in the new one.
  void reset();

  // The user pressed something within kDuration.
  bool recent(Clock::time_point now) const;
  // The latest press was in the top-level document, within kDuration.
  bool top_document_active(Clock::time_point now) const;
  // The latest press was a key, within the last second.
  bool just_pressed_key(Clock::time_point now) const;
  // Takes the latest press for one new window or one hand-over to the desktop: true once
  // per press, and only while it is recent.
  bool take(Clock::time_point now);

 private:
  std::optional<Clock::time_point> last_;
  Kind kind_ = Kind::pointer;
  bool in_top_ = false;
  bool taken_ = false;
};

// A navigation of some frame of a window, before any request: user_gesture tells whether
// the user started it (a click, a key), as the engine reports and the shell saw;
// by_shell whether the shell itself started it (its own loads, a reload, back or forward).
Decision decide_navigation(const Origins& origins, std::string_view url, bool user_gesture, bool by_shell = false);

// Who started a navigation of a window's top-level document, as far as the shell can tell.
struct TopNavigation {
  bool by_shell = false;      // the shell's own load, a reload, back or forward
  bool user_gesture = false;  // the user's own press started this very navigation
  std::string referrer;       // the Referer the engine sent: the page that asked, "" for none
};

// The response of a window's top-level document, about to be shown: url is where the load
// ended. Without a gesture, only a page of the panel's or navigation origins (the referrer)
// may take the window to another page: a frame of another site cannot.
Decision decide_document(const Origins& origins, std::string_view url, const TopNavigation& how);

// A request for a new window (window.open, a target=_blank link, a middle click) from a
// window whose top-level document is opener_url. from_top_document: the user's latest press
// was in that document, so the request is its own; the engine does not say which frame asks.
Decision decide_new_window(const Origins& origins, std::string_view url, std::string_view opener_url,
                           bool user_gesture, bool from_top_document);

// The mailto: URL without its attach and attachment parameters, which some mail programs
// take as local files to attach; any other URL unchanged.
std::string without_attachments(std::string_view url);

// How a download started, as far as the engine says.
enum class DownloadStart {
  top_response,    // the answer to a load of the top-level document
  frame_response,  // the answer to a load of a frame
  link,            // a link with a download attribute (or a blob or data URL), from any frame
};

struct DownloadRequest {
  std::string_view top_url;    // the committed top-level document of the window
  std::string_view url;        // what is downloaded
  DownloadStart start = DownloadStart::link;
  bool user_gesture = false;   // the user's press started the navigation that led to it
  bool top_active = false;     // the top-level document has the user's recent press
};

enum class DownloadVerdict { save, ask, refuse };

// Whether a download is saved, saved after the user agrees, or refused. Only a window whose
// top-level document is on the panel's origins downloads. A download the user started is
// saved; one of the panel's own (its top-level document's load, or a link to a URL of the
// panel's origins: a link's download attribute works for its own origin only) is saved
// within the top-level document's transient activation and asked about without it; a frame's
// needs the user's press in it.
DownloadVerdict decide_download(const Origins& origins, const DownloadRequest& request);

// Frame navigations that were under way when the web process crashed: a page that redirects
// a frame to a target the engine crashes on would crash every reload of the panel. The hosts
// of such navigations, off the panel's origins, are not loaded again in frames while the
// shell runs.
class CrashSuspects {
 public:
  using Clock = std::chrono::steady_clock;
  // A frame navigation the shell let go ahead, and its answer.
  void started(std::string_view url, Clock::time_point now);
  void answered(std::string_view url);
  // The web process crashed: the hosts of the unanswered navigations of the last few
  // seconds, off the panel's origins, are blocked. Returns them.
  std::vector<std::string> crashed(const Origins& origins, Clock::time_point now);
  bool blocked(std::string_view url) const;

 private:
  struct Pending {
    std::string url;
    Clock::time_point when;
  };
  std::vector<Pending> pending_;
  std::vector<std::string> blocked_hosts_;
};

}  // namespace quelt::desktop
