#include "host/api/accelerator.hpp"

#include <algorithm>
#include <cctype>
#include <utility>
#include <vector>

namespace quelt {

namespace {

std::string lower(std::string_view s) {
  std::string r(s);
  std::transform(r.begin(), r.end(), r.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return r;
}

std::optional<std::string> modifier(const std::string& m) {
  if (m == "cmdorctrl" || m == "commandorcontrol" || m == "ctrl" || m == "control") return "<Control>";
  if (m == "shift") return "<Shift>";
  if (m == "alt" || m == "option") return "<Alt>";
  if (m == "super" || m == "cmd" || m == "command" || m == "meta") return "<Super>";
  return std::nullopt;
}

std::optional<std::string> key(std::string_view k) {
  if (k.size() == 1) {
    unsigned char c = static_cast<unsigned char>(k[0]);
    if (std::isalnum(c)) return std::string(1, static_cast<char>(std::tolower(c)));
    static const std::pair<char, const char*> punct[] = {
        {',', "comma"},      {'.', "period"},       {'-', "minus"},    {'=', "equal"},  {'/', "slash"},
        {'\\', "backslash"}, {';', "semicolon"},    {'\'', "apostrophe"}, {'`', "grave"}, {'[', "bracketleft"},
        {']', "bracketright"}, {'+', "plus"},
    };
    for (auto [ch, name] : punct) {
      if (k[0] == ch) return name;
    }
    return std::nullopt;
  }
  const std::string l = lower(k);
  if (l.size() >= 2 && l[0] == 'f' && std::all_of(l.begin() + 1, l.end(), ::isdigit)) {
    int n = std::stoi(l.substr(1));
    if (n >= 1 && n <= 24) return "F" + std::to_string(n);
    return std::nullopt;
  }
  static const std::pair<const char*, const char*> named[] = {
      {"plus", "plus"},       {"space", "space"},       {"tab", "Tab"},         {"enter", "Return"},
      {"return", "Return"},   {"escape", "Escape"},     {"esc", "Escape"},      {"backspace", "BackSpace"},
      {"delete", "Delete"},   {"insert", "Insert"},     {"up", "Up"},           {"down", "Down"},
      {"left", "Left"},       {"right", "Right"},       {"home", "Home"},       {"end", "End"},
      {"pageup", "Page_Up"},  {"pagedown", "Page_Down"},
  };
  for (auto [from, to] : named) {
    if (l == from) return to;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> toolkit_accelerator(std::string_view accelerator) {
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i <= accelerator.size()) {
    std::size_t j = accelerator.find('+', i);
    // A "+" right after a separator is the key itself: "Ctrl++".
    if (j == i && j + 1 == accelerator.size()) j = accelerator.size();
    if (j == std::string_view::npos) j = accelerator.size();
    parts.push_back(accelerator.substr(i, j - i));
    i = j + 1;
  }
  if (parts.empty() || parts.back().empty()) return std::nullopt;
  std::string out;
  for (std::size_t k = 0; k + 1 < parts.size(); ++k) {
    auto m = modifier(lower(parts[k]));
    if (!m) return std::nullopt;
    if (out.find(*m) == std::string::npos) out += *m;
  }
  auto k = key(parts.back());
  if (!k) return std::nullopt;
  return out + *k;
}

}  // namespace quelt
