#include "host/desktop/navigation.hpp"

#include <gtest/gtest.h>

namespace quelt::desktop {
namespace {

Origins make_origins(std::string_view panel_url = "https://app.quelt.io/app/plotmark?standalone=1",
                     std::string_view navigation = "") {
  auto made = Origins::make({"https://app.quelt.io", "https://*.quelt.io"}, "quelt://localhost/", panel_url, navigation);
  EXPECT_TRUE(made.is_ok()) << made.error();
  return std::move(made).value();
}

TEST(Origins, PanelOriginsAreTheGrantedOnesThePanelUrlAndNavigationOriginsLoad) {
  Origins o = make_origins("http://localhost:8080/panel", "https://login.idp.example https://*.sso.example:8443");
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
  auto made = Origins::make({"https://app.quelt.io"}, "quelt://localhost/", "", "https://ok.example, https://bad.example/?q");
  ASSERT_FALSE(made.is_ok());
  EXPECT_EQ(made.error(), "bad QUELT_NAVIGATION_ORIGINS entry `https://bad.example/?q`");
}

TEST(Navigation, EachSchemeAndGesture) {
  Origins o = make_origins();
  struct Case {
    const char* url;
    bool gesture;
    Verdict verdict;
  } cases[] = {
      {"https://app.quelt.io/app/other", false, Verdict::load},
      {"quelt://localhost/index.html", false, Verdict::load},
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
  EXPECT_EQ(decide_navigation(o, "zoommtg://join", true).scheme, "zoommtg");
  EXPECT_EQ(decide_navigation(o, "ZoomMtg://join", true).scheme, "zoommtg");
}

TEST(Navigation, TopLevelDocumentStaysOnThePanelsOrigins) {
  Origins o = make_origins("https://app.quelt.io/app/plotmark", "https://login.idp.example");
  EXPECT_EQ(decide_document(o, "https://cdn.quelt.io/x", false).verdict, Verdict::load);
  EXPECT_EQ(decide_document(o, "https://login.idp.example/authorize", false).verdict, Verdict::load);
  EXPECT_EQ(decide_document(o, "quelt://localhost/index.html", false).verdict, Verdict::load);
  EXPECT_EQ(decide_document(o, "https://other.example/help", true).verdict, Verdict::open_browser);
  EXPECT_EQ(decide_document(o, "https://other.example/help", false).verdict, Verdict::refuse);
  EXPECT_EQ(decide_document(o, "data:text/html,<h1>x", true).verdict, Verdict::refuse);
  EXPECT_EQ(decide_document(o, "blob:https://other.example/1", true).verdict, Verdict::refuse);
}

TEST(NewWindow, PanelPopupsOpenHereOtherSitesInTheBrowser) {
  Origins o = make_origins();
  const char* panel = "https://app.quelt.io/app/plotmark";
  const char* evil = "https://evil.example/";
  struct Case {
    const char* url;
    const char* opener;
    bool gesture;
    Verdict verdict;
  } cases[] = {
      {"https://app.quelt.io/signin", panel, true, Verdict::popup},
      {"https://app.quelt.io/signin", panel, false, Verdict::popup},
      {"", panel, true, Verdict::popup},
      {"about:blank", panel, true, Verdict::popup},
      {"about:blank", evil, true, Verdict::refuse},
      {"https://other.example/share", panel, true, Verdict::open_browser},
      {"https://other.example/share", panel, false, Verdict::refuse},
      {"mailto:a@example.com", panel, true, Verdict::open_browser},
      {"custom-app:open", panel, true, Verdict::confirm_open},
      {"custom-app:open", panel, false, Verdict::refuse},
      {"file:///etc/passwd", panel, true, Verdict::refuse},
      {"data:text/html,x", panel, true, Verdict::refuse},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decide_new_window(o, c.url, c.opener, c.gesture).verdict, c.verdict)
        << c.url << " from " << c.opener << " gesture " << c.gesture;
  }
}

TEST(Downloads, OnlyFromThePanelAndStartedByTheUserOrItsTopDocument) {
  Origins o = make_origins("https://app.quelt.io/app/plotmark", "https://login.idp.example");
  EXPECT_TRUE(may_download(o, "https://app.quelt.io/app/plotmark", false, true));
  EXPECT_TRUE(may_download(o, "https://app.quelt.io/app/plotmark", true, false));
  EXPECT_TRUE(may_download(o, "quelt://localhost/index.html", false, true));
  EXPECT_FALSE(may_download(o, "https://app.quelt.io/app/plotmark", false, false));
  EXPECT_FALSE(may_download(o, "https://evil.example/", true, true));
  EXPECT_FALSE(may_download(o, "https://login.idp.example/", true, true));  // loads, but is not the panel
  EXPECT_FALSE(may_download(o, "", true, true));
}

}  // namespace
}  // namespace quelt::desktop
