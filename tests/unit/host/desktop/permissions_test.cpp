/*
 * Checks how the desktop shell settles a page's permission queries and requests from the panel's
 * origins, the answers saved on disk and the page's address. An address is reduced to an origin
 * key, and answers are kept under that key for one feature at a time. Store tests use a fixture
 * with a folder per test: they save answers with remember(), then either put addresses to
 * permission_state() and decide_request() or load the same path again to see what was kept. The
 * tests of the key and of the question's wording touch no files.
 */
#include "host/desktop/permissions.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace quelt::desktop {
namespace {

Origins panel_origins() {
  auto made = Origins::make({"https://app.quelt.io", "https://*.quelt.io"}, "quelt://localhost/",
                            "https://app.quelt.io/app/plotmark?standalone=1", "https://login.idp.example");
  // EXPECT and not ASSERT: a fatal assertion returns without a value, so it does not compile in a
  // function that returns one.
  EXPECT_TRUE(made.is_ok()) << made.error();
  return std::move(made).value();
}

// Neither the file nor its "data" folder exists when a test starts, so load() first meets an empty
// place. Only write() or a successful save makes them.
class PermissionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // One folder per test: ctest runs them side by side.
    dir_ = std::filesystem::path(::testing::TempDir()) /
           ("quelt-permissions-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    // A run that was cut short leaves its folder behind, and the answers in it would be loaded as
    // this test's own.
    std::filesystem::remove_all(dir_);
    path_ = (dir_ / "data" / "permissions.json").string();
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  void write(const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path_).parent_path());
    // The unnamed stream is closed at the end of this statement, so the text is on disk before the
    // test loads it. Truncating keeps the tail of a longer earlier text out of a shorter one.
    std::ofstream(path_, std::ios::trunc) << text;
  }

  std::filesystem::path dir_;
  std::string path_;
};

TEST(OriginKey, SchemeHostAndOnlyAnExplicitPort) {
  struct Case {
    const char* url;
    std::optional<std::string> key;
  } cases[] = {
      {"https://app.quelt.io/app/plotmark?standalone=1#x", "https://app.quelt.io"},
      {"https://APP.quelt.io:443/", "https://app.quelt.io"},  // the default port is no port
      {"https://app.quelt.io:8443/", "https://app.quelt.io:8443"},
      {"quelt://localhost/index.html", "quelt://localhost"},
      {"quelt://localhost", "quelt://localhost"},  // an engine's origin text, as it gives it
      {"blob:https://cdn.quelt.io/0b8c-11", "https://cdn.quelt.io"},
      {"data:text/html,hi", std::nullopt},
      {"about:blank", std::nullopt},
      {"file:///home/u/plot.html", std::nullopt},
      {"not a url", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(origin_key(c.url), c.key) << c.url;
}

// On a panel origin, a known feature gives its saved answer, or prompt if there is none. An
// unknown feature, or a page off those origins, gives denied, even where an answer was saved.
TEST_F(PermissionsTest, PanelOriginsGetTheirAnswerOrAPromptEveryOtherPageIsDenied) {
  PermissionStore store = PermissionStore::load(path_);
  // One grant and one refusal, with the other features left open, let the table tell a refusal
  // from a missing answer. ASSERT stops here because the rows mean nothing if these are not held.
  ASSERT_TRUE(store.remember("https://app.quelt.io", Permission::notifications, true));
  ASSERT_TRUE(store.remember("https://app.quelt.io", Permission::camera, false));
  // An answer for a page off the panel's origins (a hand-edited file) counts for nothing.
  ASSERT_TRUE(store.remember("https://login.idp.example", Permission::notifications, true));
  const Origins o = panel_origins();
  using S = PermissionState;
  struct Case {
    const char* url;
    const char* name;
    PermissionState state;
  } cases[] = {
      {"https://app.quelt.io/app/plotmark", "notifications", S::granted},
      {"https://app.quelt.io/app/plotmark", "camera", S::denied},
      {"https://app.quelt.io/app/plotmark", "microphone", S::prompt},
      {"https://app.quelt.io/app/plotmark", "geolocation", S::prompt},
      {"https://app.quelt.io/app/plotmark", "clipboard-read", S::prompt},
      {"https://cdn.quelt.io/", "notifications", S::prompt},  // each origin answers for itself
      {"https://app.quelt.io:8443/", "notifications", S::denied},  // not a panel origin
      {"quelt://localhost/index.html", "geolocation", S::prompt},
      {"blob:https://app.quelt.io/0b8c", "notifications", S::granted},
      {"https://login.idp.example/authorize", "notifications", S::denied},
      {"https://evil.example/", "geolocation", S::denied},
      {"http://app.quelt.io/", "notifications", S::denied},
      {"data:text/html,x", "notifications", S::denied},
      {"https://app.quelt.io/", "midi", S::denied},  // outside the list: a request is denied too
      {"https://app.quelt.io/", "push", S::denied},
      {"https://app.quelt.io/", "", S::denied},
  };
  for (const Case& c : cases) {
    // The feature goes in as text, so names outside the Permission list, and the empty one, can be
    // asked about as well.
    EXPECT_EQ(permission_state(o, store, c.url, std::string_view(c.name)), c.state) << c.url << " " << c.name;
  }
}

// A refused feature decides first, then an unanswered one leads to a question, and only a request
// whose features are all granted is allowed.
TEST_F(PermissionsTest, RequestsAskOnlyAboutWhatHasNoAnswer) {
  PermissionStore store = PermissionStore::load(path_);
  // Camera granted, geolocation refused and microphone unanswered: the requests below mix these
  // three.
  ASSERT_TRUE(store.remember("https://app.quelt.io", Permission::camera, true));
  ASSERT_TRUE(store.remember("https://app.quelt.io", Permission::geolocation, false));
  const Origins o = panel_origins();
  using A = RequestDecision::Action;
  const std::string panel = "https://app.quelt.io/app/plotmark";

  // The camera's grant stands, so only the microphone is left in ask_for and the user is not asked
  // about the camera again.
  RequestDecision d = decide_request(o, store, panel, {Permission::camera, Permission::microphone});
  EXPECT_EQ(d.action, A::ask);
  EXPECT_EQ(d.ask_for, std::vector<Permission>{Permission::microphone});
  EXPECT_EQ(decide_request(o, store, panel, {Permission::camera}).action, A::allow);
  // One denied feature denies the whole request, without asking about the rest.
  EXPECT_EQ(decide_request(o, store, panel, {Permission::microphone, Permission::geolocation}).action, A::deny);
  // An empty request has nothing refused and nothing to ask, but it must not pass as "all
  // granted".
  EXPECT_EQ(decide_request(o, store, panel, {}).action, A::deny);
  // A feature named twice is asked about once.
  d = decide_request(o, store, panel, {Permission::notifications, Permission::notifications});
  EXPECT_EQ(d.ask_for, std::vector<Permission>{Permission::notifications});
  // With a frame of another site in the page, the clipboard is not read: the engine would not
  // say whether that frame asks. Everything else goes on.
  ASSERT_TRUE(store.remember("https://app.quelt.io", Permission::clipboard_read, true));
  EXPECT_EQ(decide_request(o, store, panel, {Permission::clipboard_read}).action, A::allow);
  // Only the last argument differs from the call above, so the denial comes from the foreign frame
  // and not from the saved answer.
  EXPECT_EQ(decide_request(o, store, panel, {Permission::clipboard_read}, true).action, A::deny);
  EXPECT_EQ(decide_request(o, store, panel, {Permission::camera}, true).action, A::allow);
  for (const char* url : {"https://evil.example/f", "data:text/html,<script>x</script>", "blob:https://evil.example/1",
                          "https://app.quelt.io:8443/", "javascript:1"}) {
    EXPECT_TRUE(is_foreign_frame(o, url)) << url;
  }
  // The about: pages have no host of their own, but browsers give such frames the origin of the
  // page that made them, so they do not count as foreign.
  for (const char* url : {"about:blank", "about:srcdoc", "https://cdn.quelt.io/embed", "quelt://localhost/x.html",
                          "blob:https://app.quelt.io/1"}) {
    EXPECT_FALSE(is_foreign_frame(o, url)) << url;
  }

  // Device names only once a camera or microphone may be used.
  EXPECT_TRUE(may_list_devices(o, store, panel));
  EXPECT_FALSE(may_list_devices(o, store, "https://cdn.quelt.io/"));
  d = decide_request(o, store, "https://evil.example/", {Permission::notifications});
  EXPECT_EQ(d.action, A::deny);
  EXPECT_TRUE(d.ask_for.empty());
}

// The first store goes out of scope before the second is loaded, so what the second knows comes
// from the file.
TEST_F(PermissionsTest, AnswersSurviveARestartAndBadFilesGiveNone) {
  {
    PermissionStore store = PermissionStore::load(path_);  // no file, no folder yet
    // answer() gives an optional, and this checks that it is empty. A saved refusal is a filled
    // optional holding false, which is why refusals are compared with == false below.
    EXPECT_FALSE(store.answer("https://app.quelt.io", Permission::notifications));
    ASSERT_TRUE(store.remember("https://app.quelt.io", Permission::notifications, true));
    ASSERT_TRUE(store.remember("https://app.quelt.io", Permission::clipboard_read, false));
    ASSERT_TRUE(store.remember("https://cdn.quelt.io", Permission::notifications, false));
    // The later answer replaces the earlier one, so this origin must show up among the granted and
    // no longer among the refused.
    ASSERT_TRUE(store.remember("https://cdn.quelt.io", Permission::notifications, true));  // changed
  }
  PermissionStore again = PermissionStore::load(path_);
  EXPECT_EQ(again.answer("https://app.quelt.io", Permission::notifications), true);
  EXPECT_EQ(again.answer("https://app.quelt.io", Permission::clipboard_read), false);
  EXPECT_FALSE(again.answer("https://app.quelt.io", Permission::camera));
  // Comparing vectors checks the order as well as the members.
  EXPECT_EQ(again.origins_with(Permission::notifications, true),
            (std::vector<std::string>{"https://app.quelt.io", "https://cdn.quelt.io"}));
  EXPECT_TRUE(again.origins_with(Permission::notifications, false).empty());
  // Four saves were made, and permissions.json must be the only entry left.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_ / "data"), {}), 1);  // no temporary left

  // Each text is either no JSON or not an object of objects; the last has a string where the
  // features belong. Loading must give an empty store in each case.
  for (const char* bad : {"", "{", "[]", "\"x\"", "{\"https://app.quelt.io\": \"granted\"}"}) {
    write(bad);
    PermissionStore store = PermissionStore::load(path_);
    EXPECT_FALSE(store.answer("https://app.quelt.io", Permission::notifications)) << bad;
  }
  // Entries that are not an origin, a known feature or a known answer are left out; the rest stay.
  write(R"({"https://app.quelt.io/app": {"notifications": "granted"},
            "https://APP.quelt.io": {"notifications": "granted"},
            "https://app.quelt.io": {"notifications": "yes", "midi": "granted", "camera": true,
                                     "geolocation": "prompt", "microphone": "denied"}})");
  // Of this file only the microphone's refusal counts. A key with a path or a capital in the host
  // is not in the form origin_key() gives, and "yes", true and "prompt" are not answers.
  PermissionStore mixed = PermissionStore::load(path_);
  EXPECT_FALSE(mixed.answer("https://app.quelt.io", Permission::notifications));
  EXPECT_FALSE(mixed.answer("https://app.quelt.io", Permission::camera));
  EXPECT_FALSE(mixed.answer("https://app.quelt.io", Permission::geolocation));
  EXPECT_EQ(mixed.answer("https://app.quelt.io", Permission::microphone), false);
  // Accepting either malformed key would put an origin in this list.
  EXPECT_TRUE(mixed.origins_with(Permission::notifications, true).empty());
}

// remember() keeps the answer in memory whether or not it reaches the disk; its result tells only
// about the saving.
TEST_F(PermissionsTest, AnAnswerThatCannotBeSavedStillHoldsForTheRun) {
  // The data folder's place is taken by a file.
  std::filesystem::create_directories(dir_);
  std::ofstream(dir_ / "data") << "x";
  PermissionStore store = PermissionStore::load(path_);
  EXPECT_FALSE(store.remember("https://app.quelt.io", Permission::geolocation, true));
  EXPECT_EQ(store.answer("https://app.quelt.io", Permission::geolocation), true);
}

// Features are named in the order given, except that camera and microphone share one phrase when
// both are present, whichever comes first.
TEST(PermissionQuestion, NamesEachFeatureOnceCameraAndMicrophoneTogether) {
  EXPECT_EQ(permission_question({Permission::notifications}), "show notifications");
  EXPECT_EQ(permission_question({Permission::camera, Permission::microphone}), "use your camera and microphone");
  EXPECT_EQ(permission_question({Permission::microphone, Permission::camera}), "use your camera and microphone");
  // The microphone without the camera keeps a phrase of its own, and "and" stands only before the
  // last part.
  EXPECT_EQ(permission_question({Permission::geolocation, Permission::clipboard_read, Permission::microphone}),
            "know your location, read your clipboard and use your microphone");
  // Each name must lead back to its own feature, so no two of these features can share one.
  for (Permission p : {Permission::notifications, Permission::clipboard_read, Permission::geolocation,
                       Permission::camera, Permission::microphone}) {
    EXPECT_EQ(permission_from_name(permission_name(p)), p);
  }
}

}  // namespace
}  // namespace quelt::desktop
