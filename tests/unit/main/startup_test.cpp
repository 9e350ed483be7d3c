/*
 * Checks how the main window's address is chosen and which settings the window gets.
 * choose_window_url turns a configured panel URL into a WindowUrl or an error, and main_window
 * puts such a WindowUrl, a title and a script into a WindowSpec. The tests call both directly and
 * compare the returned values.
 */
#include "host/desktop/window_spec.hpp"
#include "src/main/shell.hpp"

#include <gtest/gtest.h>

namespace quelt::shell {
namespace {

TEST(WindowUrl, ChosenByTheHttpPrefixAndThenParsed) {
  struct Case {
    const char* panel_url;
    enum { page, external, invalid } expect;
  } cases[] = {
      {"https://app.quelt.io/app/plotmark?standalone=1", Case::external},
      {"http://app.quelt.io/app/plotmark", Case::external},  // plain HTTP passes the prefix test
      {"https://app.quelt.io:8443/x#y", Case::external},
      {"", Case::page},
      {"ftp://app.quelt.io/app/plotmark", Case::page},
      {"HTTPS://app.quelt.io/app/plotmark", Case::page},  // the prefix test is case-sensitive
      {"htt", Case::page},
      {"httpfoo", Case::invalid},  // passes the prefix test, is no absolute URL
      {"http", Case::invalid},
      {"https://exa mple.com/", Case::invalid},
      {"http://[::1/", Case::invalid},
      {"https://", Case::invalid},
  };
  for (const auto& c : cases) {
    auto chosen = choose_window_url(c.panel_url);
    if (c.expect == Case::invalid) {
      ASSERT_FALSE(chosen.is_ok()) << c.panel_url;
      // rfind with position 0 can only match at the start, so this tests the prefix and leaves the
      // parser's own wording open.
      EXPECT_EQ(chosen.error().rfind("invalid QUELT_PANEL_URL", 0), 0u) << chosen.error();
      continue;
    }
    ASSERT_TRUE(chosen.is_ok()) << c.panel_url;
    const host::WindowUrl& u = chosen.value();
    if (c.expect == Case::page) {
      EXPECT_EQ(u.kind, host::WindowUrl::Kind::app_page) << c.panel_url;
      EXPECT_EQ(u.value, "index.html");
    } else {
      EXPECT_EQ(u.kind, host::WindowUrl::Kind::external) << c.panel_url;
      // The address must come back exactly as given, with port, query and fragment and without
      // normalisation.
      EXPECT_EQ(u.value, c.panel_url);
    }
  }
}

TEST(MainWindow, HasTheFixedSettingsAndOneTopFrameScript) {
  host::WindowSpec w = main_window("Velmari", {host::WindowUrl::Kind::app_page, "index.html"}, "/* bridge */");
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.title, "Velmari");
  EXPECT_EQ(w.inner_width, 1280);
  EXPECT_EQ(w.inner_height, 800);
  EXPECT_EQ(w.min_inner_width, 480);
  EXPECT_EQ(w.min_inner_height, 360);
  EXPECT_TRUE(w.maximized);
  // One failed flag fails the whole line without saying which; the same goes for the line below.
  EXPECT_TRUE(w.visible && w.focused && w.resizable && w.closable && w.minimizable && w.maximizable && w.decorations);
  EXPECT_FALSE(w.always_on_top || w.always_on_bottom || w.center);
  ASSERT_EQ(w.scripts.size(), 1u);
  EXPECT_EQ(w.scripts[0].source, "/* bridge */");
  EXPECT_TRUE(w.scripts[0].top_frame_only);
}

}  // namespace
}  // namespace quelt::shell
