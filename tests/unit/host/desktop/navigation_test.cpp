/*
 * Checks the rules for where pages may go, mostly as tables of a URL, its circumstances and the
 * expected verdict. Origins holds the granted patterns and the wider set that may be loaded, and
 * the deciders consult it. decide_navigation judges a load first and can answer check_document,
 * which leaves the top-level case to decide_document; new windows and downloads have deciders of
 * their own. Activation and CrashSuspects carry state from call to call, so the order of calls
 * matters in their tests, which pass in time points instead of waiting.
 */
#include "host/desktop/navigation.hpp"

#include <gtest/gtest.h>

namespace quelt::desktop {
namespace {

// The grants are fixed to app.quelt.io and the subdomains of quelt.io; tests vary just the panel
// URL and the navigation list. The default panel URL lies on a granted origin, so it adds nothing
// to them.
Origins make_origins(std::string_view panel_url = "https://app.quelt.io/app/plotmark?standalone=1",
                     std::string_view navigation = "") {
  auto made = Origins::make({"https://app.quelt.io", "https://*.quelt.io"}, "quelt://localhost/", panel_url, navigation);
  EXPECT_TRUE(made.is_ok()) << made.error();
  return std::move(made).value();
}

TEST(Origins, PanelOriginsAreTheGrantedOnesThePanelUrlAndNavigationOriginsLoad) {
  // The panel URL is deliberately outside the grants: its origin may be loaded but does not count
  // as the panel.
  Origins o = make_origins("http://localhost:8080/panel", "https://login.idp.example https://*.sso.example:8443");
  // The wildcard covers several labels (deep.sub) but not the bare quelt.io, and a name that
  // merely ends in the same letters does not match. Scheme and port must agree as well, so
  // a.sso.example without 8443 is refused. A blob: URL is judged by the origin inside it.
  struct Case {
    const char* url;
    bool panel;
    bool load;
  } cases[] = {
      {"https://app.quelt.io/app/plotmark", true, true},
      {"https://deep.sub.quelt.io/x?y#z", true, true},
      {"quelt://localhost/index.html", true, true},
      {"blob:https://app.quelt.io/0b8c-11", true, true},
      {"http://localhost:8080/other", false, true},  // the configured panel URL's origin
      {"http://localhost:8081/", false, false},
      {"https://quelt.io/", false, false},
      {"http://app.quelt.io/", false, false},
      {"https://app.quelt.io:8443/", false, false},
      {"https://evilquelt.io/", false, false},
      {"https://app.quelt.io.evil.example/", false, false},
      {"https://login.idp.example/authorize?x=1", false, true},
      {"https://a.sso.example:8443/", false, true},
      {"https://a.sso.example/", false, false},
      {"blob:https://login.idp.example/1", false, true},
      {"data:text/html,hi", false, false},
      {"about:blank", false, false},
      {"file:///etc/passwd", false, false},
      {"not a url", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(o.is_panel(c.url), c.panel) << c.url;
    EXPECT_EQ(o.may_load(c.url), c.load) << c.url;
  }
}

TEST(Origins, BadNavigationOriginIsNamed) {
  // The comma separates entries here, as the space does above. The second entry has a path and a
  // query, so it is no origin, and one bad entry fails the whole call instead of being skipped.
  auto made = Origins::make({"https://app.quelt.io"}, "quelt://localhost/", "", "https://ok.example, https://bad.example/?q");
  ASSERT_FALSE(made.is_ok());
  EXPECT_EQ(made.error(), "bad QUELT_NAVIGATION_ORIGINS entry `https://bad.example/?q`");
}

TEST(Navigation, EachSchemeAndGesture) {
  Origins o = make_origins();
  // For schemes that leave the shell, the gesture decides: with one, mailto and tel go straight
  // out and schemes such as zoommtg need a confirmation; without one they are refused. file and
  // quelt-ipc are refused even with a gesture.
  struct Case {
    const char* url;
    bool gesture;
    Verdict verdict;
  } cases[] = {
      {"https://app.quelt.io/app/other", false, Verdict::load},
      // The application's own pages: only the shell's loads (below) reach them.
      {"quelt://localhost/index.html", true, Verdict::refuse},
      {"quelt://localhost/__quelt/error.html#{}", false, Verdict::refuse},
      {"about:blank", false, Verdict::load},
      {"data:text/html,x", false, Verdict::load},
      // Another site: allowed in frames, judged again as a top-level document.
      {"https://other.example/", false, Verdict::check_document},
      {"https://other.example/", true, Verdict::check_document},
      {"mailto:someone@example.com", true, Verdict::open_browser},
      {"tel:+31201234567", true, Verdict::open_browser},
      {"mailto:someone@example.com", false, Verdict::refuse},
      {"zoommtg://join?x=1", true, Verdict::confirm_open},
      {"smb://server/share", true, Verdict::confirm_open},
      {"ftp://files.example/a", true, Verdict::confirm_open},
      {"zoommtg://join?x=1", false, Verdict::refuse},
      {"file:///home/user/notes.txt", true, Verdict::refuse},
      {"quelt-ipc://localhost/call", true, Verdict::refuse},
  };
  for (const Case& c : cases) {
    Decision d = decide_navigation(o, c.url, c.gesture);
    EXPECT_EQ(d.verdict, c.verdict) << c.url << " gesture " << c.gesture;
  }
  // The last argument marks the load as the shell's own; the table above has the same address
  // refused without it.
  EXPECT_EQ(decide_navigation(o, "quelt://localhost/index.html", false, true).verdict, Verdict::load);
  EXPECT_EQ(decide_navigation(o, "zoommtg://join", true).scheme, "zoommtg");
  // The scheme is reported in lower case, so both spellings count as the same one.
  EXPECT_EQ(decide_navigation(o, "ZoomMtg://join", true).scheme, "zoommtg");
}

TEST(Navigation, TopLevelDocumentStaysOnThePanelsOrigins) {
  // cdn.quelt.io comes in through the wildcard. The login origin may be loaded and may also lead
  // back to the panel without a gesture, as the end of a sign-in does.
  Origins o = make_origins("https://app.quelt.io/app/plotmark", "https://login.idp.example");
  const char* panel = "https://app.quelt.io/app/plotmark";
  struct Case {
    const char* url;
    // Filled in the order by_shell, user_gesture, referrer: {false, true, panel} is a press on the
    // panel's page, and an empty referrer is a page that does not name itself.
    TopNavigation how;
    Verdict verdict;
  } cases[] = {
      {"https://cdn.quelt.io/x", {false, false, panel}, Verdict::load},
      {"https://login.idp.example/authorize", {false, false, panel}, Verdict::load},
      {"https://app.quelt.io/app/plotmark", {false, false, "https://login.idp.example/cb"}, Verdict::load},
      {"https://app.quelt.io/app/plotmark", {true, false, ""}, Verdict::load},
      {"https://app.quelt.io/app/logout", {false, true, "https://evil.example/"}, Verdict::load},
      // A frame of another site, or a page that hides who it is, without the user's press.
      {"https://app.quelt.io/app/logout", {false, false, "https://evil.example/"}, Verdict::refuse},
      {"https://app.quelt.io/app/logout", {false, false, ""}, Verdict::refuse},
      {"quelt://localhost/index.html", {true, false, ""}, Verdict::load},
      {"quelt://localhost/index.html", {false, true, panel}, Verdict::refuse},
      {"https://other.example/help", {false, true, panel}, Verdict::open_browser},
      {"https://other.example/help", {false, false, panel}, Verdict::refuse},
      {"data:text/html,<h1>x", {false, true, panel}, Verdict::refuse},
      {"blob:https://other.example/1", {false, true, panel}, Verdict::refuse},
  };
  for (const Case& c : cases) {
    // data: is refused here even with a gesture, although decide_navigation lets it load: that
    // earlier answer also serves frames, this one is about the whole window.
    EXPECT_EQ(decide_document(o, c.url, c.how).verdict, c.verdict)
        << c.url << " shell " << c.how.by_shell << " gesture " << c.how.user_gesture << " from " << c.how.referrer;
  }
  // The reason names the page that asked, so a refusal can be traced to it.
  EXPECT_EQ(decide_document(o, "https://app.quelt.io/x", {false, false, "https://evil.example/"}).reason,
            "asked by https://evil.example/ without a user gesture");
}

TEST(NewWindow, OnlyThePanelsOwnDocumentOpensWindowsOtherSitesGoToTheBrowser) {
  Origins o = make_origins();
  const char* panel = "https://app.quelt.io/app/plotmark";
  const char* evil = "https://evil.example/";
  // A popup needs all three: the panel as opener, a gesture, and the press in the top document.
  // The browser rows are looser: other.example and mailto go out from a frame too, as long as
  // there was a gesture. An empty URL is treated like about:blank.
  struct Case {
    const char* url;
    const char* opener;
    bool gesture;
    bool from_top;
    Verdict verdict;
  } cases[] = {
      {"https://app.quelt.io/signin", panel, true, true, Verdict::popup},
      {"", panel, true, true, Verdict::popup},
      {"about:blank", panel, true, true, Verdict::popup},
      // Without the user's press in the panel's document: a frame asks, or no one pressed.
      {"https://app.quelt.io/signin", panel, true, false, Verdict::refuse},
      {"https://app.quelt.io/signin", panel, false, true, Verdict::refuse},
      {"", panel, true, false, Verdict::refuse},
      {"about:blank", panel, false, true, Verdict::refuse},
      {"about:blank", evil, true, true, Verdict::refuse},
      {"quelt://localhost/index.html", panel, true, true, Verdict::refuse},
      {"https://other.example/share", panel, true, true, Verdict::open_browser},
      {"https://other.example/share", panel, true, false, Verdict::open_browser},
      {"https://other.example/share", panel, false, true, Verdict::refuse},
      {"mailto:a@example.com", panel, true, false, Verdict::open_browser},
      {"custom-app:open", panel, true, true, Verdict::confirm_open},
      {"custom-app:open", panel, false, true, Verdict::refuse},
      {"file:///etc/passwd", panel, true, true, Verdict::refuse},
      {"data:text/html,x", panel, true, true, Verdict::refuse},
      {"quelt-error://shell/0123", panel, true, true, Verdict::refuse},
      {"quelt-error://shell/0123", "quelt-error://shell/0123", true, true, Verdict::refuse},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decide_new_window(o, c.url, c.opener, c.gesture, c.from_top).verdict, c.verdict)
        << c.url << " from " << c.opener << " gesture " << c.gesture << " top " << c.from_top;
  }
}

TEST(MailLinks, AttachmentsAreDropped) {
  // A parameter is dropped by its name, compared without regard to case and after percent
  // decoding: %61 is "a", so "att%61ch" is attach. The name must match in full, so "attachments"
  // stays, and "subject=attach=x" stays because its name is subject. When no parameter is left,
  // the question mark goes too. Links other than mailto are returned unchanged.
  struct Case {
    const char* url;
    const char* handed_over;
  } cases[] = {
      {"mailto:a@example.com?subject=Plot&attach=/etc/passwd", "mailto:a@example.com?subject=Plot"},
      {"mailto:a@example.com?ATTACHMENT=%2Fhome%2Fu%2F.ssh%2Fid_rsa&body=x&Attach=a", "mailto:a@example.com?body=x"},
      {"mailto:a@example.com?att%61ch=/x", "mailto:a@example.com"},
      {"mailto:a@example.com?attach", "mailto:a@example.com"},
      {"mailto:a@example.com?subject=attach=x#frag", "mailto:a@example.com?subject=attach=x#frag"},
      {"mailto:a@example.com?attachments=1", "mailto:a@example.com?attachments=1"},
      {"tel:+31201234567?attach=x", "tel:+31201234567?attach=x"},
  };
  for (const Case& c : cases) EXPECT_EQ(without_attachments(c.url), c.handed_over) << c.url;
  Origins o = make_origins();
  // target is filled when the link had to be changed; for one that passes as it is, the next line
  // expects it empty.
  EXPECT_EQ(decide_navigation(o, "mailto:a@example.com?attach=/etc/passwd", true).target, "mailto:a@example.com");
  EXPECT_EQ(decide_navigation(o, "mailto:a@example.com?subject=x", true).target, "");
}

TEST(Activation, APressCountsForTheTopDocumentOnlyOnceItSaidSoAndForOneWindow) {
  using namespace std::chrono_literals;
  // A fixed time well past the clock's zero, so a time left at zero would not look recent.
  const auto t = Activation::Clock::time_point() + 100s;
  Activation a;
  EXPECT_FALSE(a.recent(t));
  EXPECT_FALSE(a.take(t));
  a.press(Activation::Kind::pointer, t);
  EXPECT_TRUE(a.recent(t + 4s));
  EXPECT_FALSE(a.top_document_active(t));  // a frame's, until the document says otherwise
  // The document confirms the press 20 ms later, which is soon enough to claim it.
  a.top_document_pressed(t + 20ms);
  EXPECT_TRUE(a.top_document_active(t + 4900ms));
  // The press still counts after 4.9 seconds and no longer after 5.1.
  EXPECT_FALSE(a.top_document_active(t + 5100ms));
  EXPECT_TRUE(a.take(t + 1s));
  // The first take used the press up, so a second window at the same moment gets none.
  EXPECT_FALSE(a.take(t + 1s));
  // The press at t came from the pointer, and that does not count as a key.
  EXPECT_FALSE(a.just_pressed_key(t));
  // A later press in a frame takes the activation away from the document.
  a.press(Activation::Kind::key, t + 2s);
  EXPECT_FALSE(a.top_document_active(t + 2s));
  // The key went down at t + 2s, so these two lines ask 0.5 and 1.5 seconds after it.
  EXPECT_TRUE(a.just_pressed_key(t + 2500ms));
  EXPECT_FALSE(a.just_pressed_key(t + 3500ms));
  // The document's word long after the press is not about it.
  a.top_document_pressed(t + 4s);
  // Two seconds have passed since the key press, too long for the document to claim it, unlike the
  // 20 ms above.
  EXPECT_FALSE(a.top_document_active(t + 4s));
  a.reset();
  // Without the reset this would be true, since the key was pressed at exactly this time.
  EXPECT_FALSE(a.recent(t + 2s));
}

TEST(Downloads, OnlyFromThePanelStartedByTheUserOrWithinItsDocumentsActivation) {
  // The login origin may be loaded but is not the panel, so its own download below is refused even
  // with a gesture and an active document.
  Origins o = make_origins("https://app.quelt.io/app/plotmark", "https://login.idp.example");
  const char* panel = "https://app.quelt.io/app/plotmark";
  using S = DownloadStart;
  using V = DownloadVerdict;
  // Downloads of the panel's document are saved with either a gesture or an active document, and
  // ask the user when there is neither. For a frame the active document is not enough. A link's
  // URL tells the two apart: a blob: of evil.example or a data: URL inside the panel is treated as
  // a frame's.
  struct Case {
    const char* top;
    const char* url;
    S start;
    bool gesture, active;
    V verdict;
  } cases[] = {
      {panel, "blob:https://app.quelt.io/1", S::link, true, false, V::save},
      {panel, "blob:https://app.quelt.io/1", S::link, false, true, V::save},   // after await fetch()
      {panel, "blob:https://app.quelt.io/1", S::link, false, false, V::ask},   // no press at all
      {panel, "https://app.quelt.io/export", S::top_response, false, true, V::save},
      {panel, "https://app.quelt.io/export", S::top_response, false, false, V::ask},
      {"quelt://localhost/index.html", "blob:quelt://localhost/1", S::link, true, false, V::save},
      // A frame's downloads need the user's press in it.
      {panel, "blob:https://evil.example/1", S::link, true, false, V::save},
      {panel, "blob:https://evil.example/1", S::link, false, true, V::refuse},
      {panel, "data:text/plain,x", S::link, false, true, V::refuse},
      {panel, "https://app.quelt.io/export", S::frame_response, false, true, V::refuse},
      {panel, "https://evil.example/x", S::frame_response, true, false, V::save},
      // Only the panel's windows download.
      {"https://evil.example/", "blob:https://evil.example/1", S::link, true, true, V::refuse},
      {"https://login.idp.example/", "https://login.idp.example/x", S::top_response, true, true, V::refuse},
      {"", "https://app.quelt.io/x", S::top_response, true, true, V::refuse},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decide_download(o, {c.top, c.url, c.start, c.gesture, c.active}), c.verdict)
        << c.url << " in " << c.top << " start " << int(c.start) << " gesture " << c.gesture << " active " << c.active;
  }
}

// Loads are noted when they start and struck off when they are answered; a crash then blames the
// hosts of recent loads that are still open.
TEST(CrashSuspects, UnansweredFrameLoadsOffThePanelAreBlockedAfterACrash) {
  using namespace std::chrono_literals;
  Origins o = make_origins();
  const auto t = CrashSuspects::Clock::time_point() + 100s;
  CrashSuspects c;
  c.started("https://ads.example/frame", t);
  // The fragment is ignored when an answer is matched to its load; otherwise ads.example would be
  // blamed below.
  c.answered("https://ads.example/frame#x");
  c.started("https://evil.example/redirect?to=file", t + 1s);
  c.started("https://cdn.quelt.io/frame", t + 1s);   // the panel's own: never blocked
  c.started("https://old.example/stale", t - 20s);   // long before the crash
  // At the crash the evil.example load is 1 second old and the old.example one 22 seconds, which
  // is too old to be blamed.
  EXPECT_EQ(c.crashed(o, t + 2s), std::vector<std::string>{"evil.example"});
  // Blocking goes by host: another path on evil.example is blocked as well.
  EXPECT_TRUE(c.blocked("https://evil.example/other"));
  EXPECT_FALSE(c.blocked("https://ads.example/frame"));
  EXPECT_FALSE(c.blocked("https://cdn.quelt.io/frame"));
  EXPECT_FALSE(c.blocked("https://old.example/stale"));
  // The first crash used up the open loads, so a second one a second later has no host to blame.
  EXPECT_TRUE(c.crashed(o, t + 3s).empty());  // nothing under way any more
}

}  // namespace
}  // namespace quelt::desktop
