/*
 * Decides what a page gets when it asks for a powerful feature, and keeps the user's answers in
 * memory and in a JSON file. A request enters through decide_request, which asks permission_state
 * about its kinds; that checks the panel's origins first, then turns the URL into an origin_key
 * and looks it up in the PermissionStore. The store is filled by load, and remember changes its
 * map and rewrites the whole file from it. The table kNames ties a Permission to its name, used in
 * the file as well as by pages, and to its question.
 */
#include "host/desktop/permissions.hpp"

#include "call/origin.hpp"
#include "host/desktop/saved_file.hpp"
#include "i18n/i18n.hpp"
#include "url/url.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>

namespace quelt::desktop {

namespace {

// The answers of many hundred sites fit in a small part of this; a larger file is not ours.
constexpr std::size_t kMaxPermissionsFile = 256 * 1024;

struct Named {
  Permission permission;
  std::string_view name;
  const char* question;  // in English, translated where it is asked
};

// A new Permission needs a row here, and the array size raised with it: named() dereferences what
// it finds without a check. The names are also the keys in the saved file, so after a renaming
// load() drops the answers kept under the old name.
constexpr std::array<Named, 5> kNames = {{
    // TRANSLATORS: what a site asks to do, completing "Allow {site} to {what}?".
    {Permission::notifications, "notifications", N_("show notifications")},
    {Permission::clipboard_read, "clipboard-read", N_("read your clipboard")},
    {Permission::geolocation, "geolocation", N_("know your location")},
    {Permission::camera, "camera", N_("use your camera")},
    {Permission::microphone, "microphone", N_("use your microphone")},
}};

const Named& named(Permission p) {
  return *std::find_if(kNames.begin(), kNames.end(), [p](const Named& n) { return n.permission == p; });
}

}  // namespace

std::optional<Permission> permission_from_name(std::string_view name) {
  for (const Named& n : kNames) {
    if (n.name == name) return n.permission;
  }
  return std::nullopt;
}

std::string_view permission_name(Permission p) { return named(p).name; }

std::string permission_question(const std::vector<Permission>& kinds) {
  const bool camera = std::find(kinds.begin(), kinds.end(), Permission::camera) != kinds.end();
  const bool microphone = std::find(kinds.begin(), kinds.end(), Permission::microphone) != kinds.end();
  std::vector<std::string> parts;
  for (Permission p : kinds) {
    // A camera and a microphone asked for together become one part, at the camera's place in the
    // list. For microphone, notifications, camera the microphone is skipped and the text is "show
    // notifications and use your camera and microphone".
    if (p == Permission::microphone && camera) continue;
    if (p == Permission::camera && microphone) {
      parts.emplace_back(_("use your camera and microphone"));
    } else {
      parts.emplace_back(_(named(p).question));
    }
  }
  std::string text;
  // With three parts, i = 1 puts ", " and i = 2, the last, puts " and ": "a, b and c". Empty kinds
  // give an empty text.
  for (std::size_t i = 0; i < parts.size(); ++i) {
    // TRANSLATORS: " and " joins the last two of several things a site asks to do, ", " the others.
    if (i > 0) text += i + 1 == parts.size() ? _(" and ") : _(", ");
    text += parts[i];
  }
  return text;
}

std::optional<std::string> origin_key(std::string_view text) {
  auto u = url::parse(text);
  if (!u) return std::nullopt;
  std::string origin = host::document_origin(*u);
  // "null" stands for an opaque origin. As a key it would make unrelated pages share one answer.
  if (origin == "null") return std::nullopt;
  return origin;
}

PermissionStore PermissionStore::load(std::string path) {
  PermissionStore store;
  // Set before the early returns, so that remember() knows where to save even when nothing could
  // be read.
  store.path_ = std::move(path);
  StateFile file = read_state_file(store.path_, kMaxPermissionsFile);
  if (file.kind == StateFile::Kind::missing) return store;
  // With false as its last argument parse() does not throw on broken JSON but returns a discarded
  // value. That is no object, nor is the null value used for a bad file, so both end in the branch
  // below.
  nlohmann::json doc = file.kind == StateFile::Kind::read ? nlohmann::json::parse(file.text, nullptr, false)
                                                          : nlohmann::json();
  if (!doc.is_object()) {
    // Kept for a look under a name of its own, never overwritten by the next answer.
    set_aside(store.path_, file.kind == StateFile::Kind::bad ? file.reason : "not a JSON object");
    return store;
  }
  for (const auto& [origin, answers] : doc.items()) {
    if (!answers.is_object() || origin_key(origin) != origin) continue;
    for (const auto& [name, value] : answers.items()) {
      std::optional<Permission> p = permission_from_name(name);
      if (!p || !value.is_string()) continue;
      // A string other than these two adds nothing, and the user is asked again for that feature.
      if (value == "granted") store.answers_[origin][*p] = true;
      if (value == "denied") store.answers_[origin][*p] = false;
    }
  }
  return store;
}

// nullopt, for an unknown site or an unanswered feature, is not the same as false:
// permission_state() turns the first into prompt and the second into denied.
std::optional<bool> PermissionStore::answer(const std::string& origin, Permission p) const {
  auto site = answers_.find(origin);
  if (site == answers_.end()) return std::nullopt;
  auto it = site->second.find(p);
  if (it == site->second.end()) return std::nullopt;
  return it->second;
}

bool PermissionStore::remember(const std::string& origin, Permission p, bool granted) {
  answers_[origin][p] = granted;
  // The file is built anew from the map, so entries that load() left out disappear from it with
  // the first answer saved.
  nlohmann::json doc = nlohmann::json::object();
  for (const auto& [site, answers] : answers_) {
    for (const auto& [kind, allowed] : answers) doc[site][std::string(permission_name(kind))] = allowed ? "granted" : "denied";
  }
  return save_file(path_, doc.dump(2) + "\n");
}

// A site without an answer for p is in neither list, the granted or the denied one.
std::vector<std::string> PermissionStore::origins_with(Permission p, bool granted) const {
  std::vector<std::string> out;
  for (const auto& [site, answers] : answers_) {
    auto it = answers.find(p);
    if (it != answers.end() && it->second == granted) out.push_back(site);
  }
  return out;
}

PermissionState permission_state(const Origins& origins, const PermissionStore& store, std::string_view url,
                                 Permission p) {
  // Comes before the lookup, so a saved "granted" has no effect once its origin is no longer one
  // of the panel's.
  if (!origins.is_panel(url)) return PermissionState::denied;
  std::optional<std::string> key = origin_key(url);
  if (!key) return PermissionState::denied;
  std::optional<bool> answer = store.answer(*key, p);
  if (!answer) return PermissionState::prompt;
  return *answer ? PermissionState::granted : PermissionState::denied;
}

PermissionState permission_state(const Origins& origins, const PermissionStore& store, std::string_view url,
                                 std::string_view name) {
  std::optional<Permission> p = permission_from_name(name);
  return p ? permission_state(origins, store, url, *p) : PermissionState::denied;
}

RequestDecision decide_request(const Origins& origins, const PermissionStore& store, std::string_view url,
                               const std::vector<Permission>& kinds, bool foreign_frames) {
  RequestDecision d;
  if (kinds.empty()) return d;
  // Stands before the loop so that a saved grant for the clipboard does not count here. It denies
  // the whole request, including other kinds asked for with it.
  if (foreign_frames && std::find(kinds.begin(), kinds.end(), Permission::clipboard_read) != kinds.end()) return d;
  for (Permission p : kinds) {
    switch (permission_state(origins, store, url, p)) {
      case PermissionState::denied:
        // A fresh decision, since d may already list earlier kinds: with an unanswered camera and
        // a denied microphone, d.ask_for holds the camera by now, and a denial should carry
        // nothing to ask.
        return RequestDecision{};
      case PermissionState::prompt:
        // A kind named twice in the request is asked about once.
        if (std::find(d.ask_for.begin(), d.ask_for.end(), p) == d.ask_for.end()) d.ask_for.push_back(p);
        break;
      case PermissionState::granted:
        break;
    }
  }
  // Granted kinds leave no trace in ask_for: a granted camera with an unanswered microphone gives
  // ask for the microphone alone.
  d.action = d.ask_for.empty() ? RequestDecision::Action::allow : RequestDecision::Action::ask;
  return d;
}

bool is_foreign_frame(const Origins& origins, std::string_view url) {
  // These are compared as whole strings; any other about: address is put to is_panel() like the
  // rest.
  if (url == "about:blank" || url == "about:srcdoc" || url.empty()) return false;
  return !origins.is_panel(url);
}

bool may_list_devices(const Origins& origins, const PermissionStore& store, std::string_view url) {
  return permission_state(origins, store, url, Permission::camera) == PermissionState::granted ||
         permission_state(origins, store, url, Permission::microphone) == PermissionState::granted;
}

}  // namespace quelt::desktop
