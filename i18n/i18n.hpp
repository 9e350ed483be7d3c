#pragma once
// The shell's own texts in the user's language, with gettext. A text is marked where it is
// written; at build time xgettext collects the marked texts of the sources into the template
// (po/), and each language's catalogue po/LANG.po gives their translations:
//
//   _("Try again")                             the text in the user's language
//   N_("Try again")                            only marked: a constant translated later with _()
//   ngettext("{n} match", "{n} matches", n)    a text whose form follows a number
//
// A placeholder is written {name} and filled with fill(), so that a translation can put it
// wherever its language needs it. Texts on standard error stay in English; so do the page
// API's command names and error strings, which pages compare.
#include <libintl.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#define _(text) ::gettext(text)
#define N_(text) (text)

namespace quelt::i18n {

// The catalogue's name: LOCALE_DIR/LANG/LC_MESSAGES/quelt-plotmark.mo.
inline constexpr const char* kDomain = "quelt-plotmark";

// Takes the user's locale from the environment (LANG, LC_ALL, LC_MESSAGES, LANGUAGE, as every
// program does) and makes the catalogues under locale_dir the program's texts, in UTF-8.
void bind(const std::string& locale_dir);

// text with each {name} replaced by its value. Values are inserted as they are, never read
// for placeholders themselves.
std::string fill(std::string_view text, std::initializer_list<std::pair<std::string_view, std::string_view>> values);

// n written with the locale's own digits where it has them (۱۲ in Persian), else 0-9.
std::string number(long n);

// text with each of its digits 0-9 written as number() writes it: for numbers that another
// library has already put into a text ("12.4 MB").
std::string digits(std::string_view text);

// Whether the user's language, as the translation says, is written right to left.
bool right_to_left();

// The languages to check spelling in, from the user's locale names in order of preference (as
// GLib's g_get_language_names() gives them: "de_DE.UTF-8", "de_DE", "de", "C"): each name
// without its encoding or modifier, once, in that order; "en_US" for a locale of no language
// ("C", "POSIX").
std::vector<std::string> spelling_languages(const std::vector<std::string>& locale_names);

}  // namespace quelt::i18n
