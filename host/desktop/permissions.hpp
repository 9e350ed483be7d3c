#pragma once
// What a page gets when it asks for a powerful feature (notifications, reading the clipboard,
// the location, the camera, the microphone), and the user's answers, kept per origin in the
// application's data folder. One fixed policy: pages on the panel's origins get the answer
// the user gave, once, for that origin and feature, and are asked when there is none; every
// other page is denied without asking. permission_state() is also what the page's
// permissions.query() is told, so the two always agree. The engine glue is in host/gtk/.

#include "host/desktop/navigation.hpp"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quelt::desktop {

enum class Permission { notifications, clipboard_read, geolocation, camera, microphone };

// The Permissions API's name of a feature: "notifications", "clipboard-read",
// "geolocation", "camera", "microphone"; nullopt for any other name.
std::optional<Permission> permission_from_name(std::string_view name);
std::string_view permission_name(Permission p);

// What the user is asked: "show notifications", "use your camera and microphone", …
std::string permission_question(const std::vector<Permission>& kinds);

// The origin an answer is kept under: "scheme://host" with ":port" when the URL has one of
// its own (host::document_origin); nullopt for an opaque origin, such as a URL without a
// host. A blob URL counts as the URL inside it.
std::optional<std::string> origin_key(std::string_view url);

// The user's answers, kept in one JSON file: {"https://app.quelt.io": {"notifications":
// "granted", "camera": "denied"}, …}. Each change is written to a temporary file and renamed
// over it, so a reader never sees half a file.
class PermissionStore {
 public:
  // The answers saved at path. A missing or unreadable file, or one that is not such an
  // object, gives no answers; entries with unknown names or values are left out.
  static PermissionStore load(std::string path);

  // The answer for origin (an origin_key) and p: true granted, false denied.
  std::optional<bool> answer(const std::string& origin, Permission p) const;
  // Keeps the answer and saves the file, creating its folder. False when it could not be
  // written; the answer still holds until the application ends.
  bool remember(const std::string& origin, Permission p, bool granted);
  // The origins with this answer for p, in order.
  std::vector<std::string> origins_with(Permission p, bool granted) const;

 private:
  std::string path_;
  std::map<std::string, std::map<Permission, bool>> answers_;
};

enum class PermissionState { granted, denied, prompt };

// The state of p for a document or frame at url: denied off the panel's origins; on them,
// the user's answer, or prompt when there is none.
PermissionState permission_state(const Origins& origins, const PermissionStore& store, std::string_view url,
                                 Permission p);
// The same for a name the Permissions API passes: any feature outside the policy's list is
// denied, as a request for it would be.
PermissionState permission_state(const Origins& origins, const PermissionStore& store, std::string_view url,
                                 std::string_view name);

struct RequestDecision {
  enum class Action { allow, deny, ask } action = Action::deny;
  std::vector<Permission> ask_for;  // the features without an answer, when asking
};

// A request for kinds at once (a camera and a microphone for one stream) in a window whose
// top-level document is at url: denied when any is denied or kinds is empty (a feature outside
// the list), allowed when all are granted, else the user is asked about the ones without an
// answer. The engine does not say which frame asks. It keeps frames of other sites from asking
// for everything but the clipboard, so with foreign_frames (the document has shown a frame of
// another site, see is_foreign_frame) a clipboard read is denied without asking.
RequestDecision decide_request(const Origins& origins, const PermissionStore& store, std::string_view url,
                               const std::vector<Permission>& kinds, bool foreign_frames = false);

// Whether a frame navigating to url brings another site into the window: anything off the
// panel's origins but the empty documents that take their parent's origin.
bool is_foreign_frame(const Origins& origins, std::string_view url);

// Whether a page at url may learn the names of the cameras and microphones: only once the
// user let it use one of them.
bool may_list_devices(const Origins& origins, const PermissionStore& store, std::string_view url);

}  // namespace quelt::desktop
