// The shell's texts under the languages it is translated into, with this build's catalogues and
// locales (see po/CMakeLists.txt), and the filling of placeholders.
#include "i18n/i18n.hpp"

#include "host/desktop/permissions.hpp"
#include "host/desktop/recovery.hpp"
#include "host/desktop/shortcuts.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace quelt::i18n {
namespace {

// Switches the process to locale, as a user's LANG would, with this build's catalogues.
void use_locale(const char* locale) {
  ::setenv("LOCPATH", QUELT_TEST_LOCPATH, 1);
  ::setenv("LC_ALL", locale, 1);
  ::unsetenv("LANGUAGE");
  // Setting the variables does not change the locale of a running process, so they must be in
  // place before this call. LANGUAGE was cleared because gettext prefers it to LC_ALL when
  // choosing a catalogue.
  bind(QUELT_TEST_LOCALE_DIR);
}

class Translated : public ::testing::Test {
 protected:
  // The environment and locale belong to the whole process; left in Persian, they would change the
  // English texts other tests expect.
  void TearDown() override { use_locale("C"); }
};

// Only names given in the list are replaced, as often as they occur; anything else in braces stays
// as written.
TEST(Fill, PlaceholdersGoWhereTheTextPutsThem) {
  struct Case {
    const char* text;
    const char* expected;
  } cases[] = {
      {"Allow {site} to {what}?", "Allow a.example to show notifications?"},
      {"{what} — {site}", "show notifications — a.example"},  // a translation's own order
      {"{site}{site}", "a.examplea.example"},
      {"{other} stays", "{other} stays"},  // not ours: left as written
      {"open { brace", "open { brace"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fill(c.text, {{"site", "a.example"}, {"what", "show notifications"}}), c.expected) << c.text;
  }
  // A value is outside text: a placeholder inside it is never filled.
  EXPECT_EQ(fill("{a} {b}", {{"a", "{b}"}, {"b", "x"}}), "{b} x");
}

// number() writes a count in the locale's digits, while digits() converts those in a finished text
// and leaves the point and the letters alone.
TEST_F(Translated, PersianReadsRightToLeftWithPersianDigits) {
  use_locale("fa_IR.UTF-8");
  EXPECT_TRUE(right_to_left());
  EXPECT_EQ(number(1234567890), "۱۲۳۴۵۶۷۸۹۰");
  EXPECT_EQ(number(-7), "-۷");
  EXPECT_EQ(digits("12.4 MB of 64.0 MB"), "۱۲.۴ MB of ۶۴.۰ MB");
  // The count inside a translated sentence gets Persian digits as well.
  EXPECT_EQ(desktop::find_status(true, 12), "۱۲ مورد");
  EXPECT_EQ(desktop::find_status(true, 0), "موردی پیدا نشد");
  EXPECT_EQ(desktop::describe(desktop::LoadFailure::host_not_found, "app.quelt.io").title, "سرور پیدا نشد");
  EXPECT_EQ(desktop::permission_question({desktop::Permission::camera, desktop::Permission::geolocation}),
            "از دوربین شما استفاده کند و از موقعیت مکانی شما باخبر شود");
}

TEST_F(Translated, GermanWithItsPluralsAndLatinDigits) {
  use_locale("de_DE.UTF-8");
  EXPECT_FALSE(right_to_left());
  // No grouping sign is added, and in the next line the point does not become a German comma.
  EXPECT_EQ(number(1234), "1234");
  EXPECT_EQ(digits("12.4 MB"), "12.4 MB");
  EXPECT_EQ(desktop::find_status(true, 1), "1 Treffer");
  EXPECT_EQ(desktop::find_status(true, 3), "3 Treffer");
  EXPECT_EQ(desktop::describe(desktop::LoadFailure::connection_refused, "app.quelt.io").explanation,
            "app.quelt.io hat die Verbindung abgelehnt. Der Dienst ist vielleicht kurz nicht erreichbar, oder eine "
            "Firewall blockiert ihn.");
}

// Without a catalogue the English source is used, and it still needs its own choice between
// singular and plural.
TEST_F(Translated, AnUntranslatedLanguageGetsTheEnglishSource) {
  use_locale("C.UTF-8");
  EXPECT_FALSE(right_to_left());
  EXPECT_EQ(desktop::find_status(true, 1), "1 match");
  EXPECT_EQ(desktop::find_status(true, 2), "2 matches");
  EXPECT_EQ(number(42), "42");
}

}  // namespace
// Encoding and modifier are cut off, repeats are dropped and C and POSIX are skipped; if nothing
// remains, en_US is used. In the Serbian row the first three names all shorten to sr_RS, which is
// kept once, before sr.
TEST(SpellingLanguages, FromTheLocaleNamesInOrderEachOnce) {
  using V = std::vector<std::string>;
  const std::pair<V, V> cases[] = {
      {{"de_DE.UTF-8", "de_DE", "de.UTF-8", "de", "C"}, {"de_DE", "de"}},
      {{"fa_IR.UTF-8", "fa_IR", "fa", "en_US", "en", "C"}, {"fa_IR", "fa", "en_US", "en"}},
      {{"sr_RS.UTF-8@latin", "sr_RS@latin", "sr_RS", "sr", "C"}, {"sr_RS", "sr"}},
      {{"C.UTF-8", "C"}, {"en_US"}},
      {{"POSIX"}, {"en_US"}},
      {{}, {"en_US"}},
  };
  for (const auto& [names, languages] : cases) EXPECT_EQ(spelling_languages(names), languages);
}

}  // namespace quelt::i18n
