#include "i18n/i18n.hpp"

#include <algorithm>
#include <clocale>
#include <cstdio>

namespace quelt::i18n {

void bind(const std::string& locale_dir) {
  std::setlocale(LC_ALL, "");
  bindtextdomain(kDomain, locale_dir.c_str());
  bind_textdomain_codeset(kDomain, "UTF-8");
  textdomain(kDomain);
}

std::string fill(std::string_view text, std::initializer_list<std::pair<std::string_view, std::string_view>> values) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t open = text.find('{', at);
    if (open == std::string_view::npos) break;
    const std::size_t close = text.find('}', open + 1);
    if (close == std::string_view::npos) break;
    const std::string_view name = text.substr(open + 1, close - open - 1);
    const auto* value = values.begin();
    while (value != values.end() && value->first != name) ++value;
    out.append(text.substr(at, open - at));
    if (value != values.end()) {
      out.append(value->second);
    } else {
      out.append(text.substr(open, close - open + 1));  // not ours to fill: left as written
    }
    at = close + 1;
  }
  out.append(text.substr(at));
  return out;
}

std::string number(long n) {
  // glibc's I flag writes the digits the locale's LC_CTYPE names as its output digits.
  const char* format = "%Ild";
  char text[64];
  const int length = std::snprintf(text, sizeof text, format, n);
  return length > 0 ? std::string(text, static_cast<std::size_t>(length)) : std::to_string(n);
}

std::string digits(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::string own[10];
  for (char c : text) {
    if (c < '0' || c > '9') {
      out.push_back(c);
      continue;
    }
    std::string& d = own[c - '0'];
    if (d.empty()) d = number(c - '0');
    out += d;
  }
  return out;
}

bool right_to_left() {
  // TRANSLATORS: "rtl" when your language is written right to left, otherwise "ltr". It is
  // not shown: it sets the direction of the window's bars, dialogs and pages.
  return std::string_view(_("ltr")) == "rtl";
}

std::vector<std::string> spelling_languages(const std::vector<std::string>& locale_names) {
  std::vector<std::string> out;
  for (const std::string& name : locale_names) {
    const std::string language = name.substr(0, name.find_first_of(".@"));
    if (language.empty() || language == "C" || language == "POSIX") continue;
    if (std::find(out.begin(), out.end(), language) == out.end()) out.push_back(language);
  }
  if (out.empty()) out.push_back("en_US");
  return out;
}

}  // namespace quelt::i18n
