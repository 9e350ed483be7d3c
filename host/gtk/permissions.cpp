#include "host/gtk/permissions.hpp"

#include "common/log.hpp"
#include "glibutil/gobj.hpp"
#include "host/desktop/permissions.hpp"
#include "i18n/i18n.hpp"

#include <cstdio>
#include <map>
#include <vector>

namespace quelt::host {

namespace {

using desktop::Permission;
using desktop::PermissionState;
using RequestPtr = GObjectPtr<WebKitPermissionRequest>;

struct Policy;

// One question on screen, and every request waiting for its answer: a page that asks again
// before the user answered joins the question already shown.
struct Question {
  Question(std::shared_ptr<Policy> p, std::string k, std::string o, std::vector<Permission> what)
      : policy(std::move(p)), key(std::move(k)), origin(std::move(o)), kinds(std::move(what)) {}
  ~Question();

  std::shared_ptr<Policy> policy;
  std::string key;  // in Policy::questions
  std::string origin;
  std::vector<Permission> kinds;
  std::vector<RequestPtr> requests;
  bool answered = false;
};

struct Policy {
  std::shared_ptr<const desktop::Origins> origins;
  desktop::PermissionStore store;
  std::map<std::string, Question*> questions;
};

constexpr ObjectKey<std::shared_ptr<Policy>> kPolicyKey{"quelt-permission-policy"};
// Gone with its dialog.
constexpr ObjectKey<Question> kQuestionKey{"quelt-question"};

// The requests of a window's view: the engine does not say which frame a request comes from,
// so requests are judged by the window's committed top-level document.
struct ViewState : WindowPart {
  ViewState(WindowController& c, std::shared_ptr<Policy> p) : window(c), policy(std::move(p)) {}

  WindowController& window;
  std::shared_ptr<Policy> policy;
  // Whether a frame of another site has loaded since the document was committed.
  bool foreign_frames = false;

  void load_changed(WebKitLoadEvent event) override {
    if (event == WEBKIT_LOAD_COMMITTED) foreign_frames = false;
  }
  bool decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) override;
};

std::string kinds_text(const std::vector<Permission>& kinds) {
  std::string text;
  for (Permission p : kinds) text += (text.empty() ? "" : ", ") + std::string(desktop::permission_name(p));
  return text;
}

// The origin as the user reads it: the host for an https page on its default port.
std::string shown_origin(const std::string& origin) {
  constexpr std::string_view https = "https://";
  if (origin.starts_with(https) && origin.find(':', https.size()) == std::string::npos) return origin.substr(https.size());
  return origin;
}

void settle(const std::vector<RequestPtr>& requests, bool allow) {
  for (const RequestPtr& r : requests) {
    if (allow) {
      webkit_permission_request_allow(r.get());
    } else {
      webkit_permission_request_deny(r.get());
    }
  }
}

Question::~Question() {
  if (!answered) settle(requests, false);
  policy->questions.erase(key);
}

void on_question_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* q = static_cast<Question*>(data);
  const bool chose = response == GTK_RESPONSE_ACCEPT || response == GTK_RESPONSE_REJECT;
  const bool allow = response == GTK_RESPONSE_ACCEPT;
  const std::string what = kinds_text(q->kinds) + " for " + q->origin;
  if (chose) {
    for (Permission p : q->kinds) {
      if (!q->policy->store.remember(q->origin, p, allow)) log::warning("could not save the answer about " + what);
    }
    log::note(std::string(allow ? "the user allowed " : "the user denied ") + what);
  } else {
    // Closed without an answer: denied this time, asked again next time.
    log::note("the user dismissed the question about " + what);
  }
  q->answered = true;
  settle(q->requests, allow);
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

void ask(const std::shared_ptr<Policy>& policy, GtkWindow* window, const std::string& origin,
         std::vector<Permission> kinds, RequestPtr request) {
  const std::string key = origin + " " + kinds_text(kinds);
  if (auto it = policy->questions.find(key); it != policy->questions.end()) {
    it->second->requests.push_back(std::move(request));
    return;
  }
  const std::string question = desktop::permission_question(kinds);
  log::note("asking the user to let " + origin + " " + question);
  GtkWidget* dialog =
      gtk_message_dialog_new(window, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                             GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s",
                             i18n::fill(_("Allow {site} to {what}?"), {{"site", shown_origin(origin)}, {"what", question}}).c_str());
  // Gone with its dialog; closed before the user answered, the requests are denied and
  // nothing is kept.
  Question* q = &attach(dialog, kQuestionKey, policy, key, origin, std::move(kinds));
  q->requests.push_back(std::move(request));
  policy->questions.emplace(key, q);
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s",
                                           _("Your answer is kept for this site, and it is not asked again."));
  gtk_window_set_title(GTK_WINDOW(dialog), _("Permission Request"));
  gtk_dialog_add_buttons(GTK_DIALOG(dialog), _("_Deny"), GTK_RESPONSE_REJECT, _("_Allow"), GTK_RESPONSE_ACCEPT, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_REJECT);
  g_signal_connect(dialog, "response", G_CALLBACK(on_question_response), q);
  gtk_widget_show_all(dialog);
}

// The features a request is for; empty for one outside the policy's list.
std::vector<Permission> kinds_of(WebKitPermissionRequest* request) {
  if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) return {Permission::notifications};
  if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request)) return {Permission::geolocation};
  if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request)) return {Permission::clipboard_read};
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    // Sharing the screen is not offered.
    if (webkit_user_media_permission_is_for_display_device(media)) return {};
    std::vector<Permission> kinds;
    if (webkit_user_media_permission_is_for_video_device(media)) kinds.push_back(Permission::camera);
    if (webkit_user_media_permission_is_for_audio_device(media)) kinds.push_back(Permission::microphone);
    return kinds;
  }
  return {};
}

gboolean on_permission_request(ViewState* v, WebKitPermissionRequest* request) {
  const Policy& policy = *v->policy;
  const std::string& url = v->window.document().url;
  const std::string origin = desktop::origin_key(url).value_or(url);
  const char* type = G_OBJECT_TYPE_NAME(request);
  if (WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request) || WEBKIT_IS_POINTER_LOCK_PERMISSION_REQUEST(request)) {
    // The device names follow the camera and microphone answers; locking the pointer, which
    // the user ends with Escape, is for the panel's pages only. Neither asks.
    const bool allow = WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request)
                           ? desktop::may_list_devices(*policy.origins, policy.store, url)
                           : policy.origins->is_panel(url);
    if (allow) {
      webkit_permission_request_allow(request);
    } else {
      webkit_permission_request_deny(request);
    }
    return TRUE;
  }
  const std::vector<Permission> kinds = kinds_of(request);
  const desktop::RequestDecision d = desktop::decide_request(*policy.origins, policy.store, url, kinds, v->foreign_frames);
  switch (d.action) {
    case desktop::RequestDecision::Action::allow:
      log::note("allowed " + kinds_text(kinds) + " for " + origin + ": the user allowed it before");
      webkit_permission_request_allow(request);
      break;
    case desktop::RequestDecision::Action::deny:
      log::note("denied " + (kinds.empty() ? std::string(type) : kinds_text(kinds)) + " for " +
               (origin.empty() ? std::string("a page without an origin") : origin) +
               (v->foreign_frames ? " (it shows a frame of another site)" : ""));
      webkit_permission_request_deny(request);
      break;
    case desktop::RequestDecision::Action::ask:
      ask(v->policy, v->window.window(), origin, d.ask_for, RequestPtr(WEBKIT_PERMISSION_REQUEST(g_object_ref(request))));
      break;
  }
  return TRUE;
}

gboolean on_query_permission_state(ViewState* v, WebKitPermissionStateQuery* query) {
  const char* name = webkit_permission_state_query_get_name(query);
  WebKitSecurityOrigin* origin = webkit_permission_state_query_get_security_origin(query);
  GCharPtr text(origin != nullptr ? webkit_security_origin_to_string(origin) : nullptr);
  // The engine gives the origin without a path; the application's own pages need one.
  const std::string url = text ? std::string(text.get()) + "/" : std::string();
  PermissionState state = text ? desktop::permission_state(*v->policy->origins, v->policy->store, url,
                                                           std::string_view(name != nullptr ? name : ""))
                               : PermissionState::denied;
  // The engine names the top-level document's origin whichever frame asks: while the document
  // shows a frame of another site, the user's answers are not told (a request still gets them).
  if (v->foreign_frames && state != PermissionState::prompt && v->policy->origins->is_panel(url)) {
    state = PermissionState::prompt;
  }
  webkit_permission_state_query_finish(query, state == PermissionState::granted  ? WEBKIT_PERMISSION_STATE_GRANTED
                                              : state == PermissionState::denied ? WEBKIT_PERMISSION_STATE_DENIED
                                                                                 : WEBKIT_PERMISSION_STATE_PROMPT);
  return TRUE;
}

// Sees the navigations that go ahead (the window's navigation rules come before, and stop the
// others). Once the top-level document is committed, a navigation off the panel's origins can
// only be a frame's.
bool ViewState::decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return false;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (!window.document().url.empty() && desktop::is_foreign_frame(*policy->origins, uri != nullptr ? uri : "")) {
    foreign_frames = true;
  }
  return false;
}

GList* origin_list(const Policy& policy, bool granted) {
  GList* list = nullptr;
  for (const std::string& origin : policy.store.origins_with(Permission::notifications, granted)) {
    if (!policy.origins->is_panel(origin + "/")) continue;
    list = g_list_prepend(list, webkit_security_origin_new_for_uri(origin.c_str()));
  }
  return g_list_reverse(list);
}

// A new web process starts knowing the saved notification answers, so Notification.permission
// tells the truth before the page ever asks.
void on_initialize_notification_permissions(WebKitWebContext* context, gpointer data) {
  const Policy& policy = *static_cast<Policy*>(data);
  GList* allowed = origin_list(policy, true);
  GList* denied = origin_list(policy, false);
  webkit_web_context_initialize_notification_permissions(context, allowed, denied);
  g_list_free_full(allowed, reinterpret_cast<GDestroyNotify>(webkit_security_origin_unref));
  g_list_free_full(denied, reinterpret_cast<GDestroyNotify>(webkit_security_origin_unref));
}

}  // namespace

void attach_permission_policy(WebKitWebContext* context, std::shared_ptr<const desktop::Origins> origins,
                              std::string store_path) {
  auto policy = std::make_shared<Policy>();
  policy->origins = std::move(origins);
  policy->store = desktop::PermissionStore::load(std::move(store_path));
  attach(context, kPolicyKey, policy);
  g_signal_connect(context, "initialize-notification-permissions", G_CALLBACK(on_initialize_notification_permissions),
                   policy.get());
}

void attach_permission_requests(WindowController& window) {
  std::shared_ptr<Policy>* policy = attached(webkit_web_view_get_context(window.view()), kPolicyKey);
  if (policy == nullptr) return;
  ViewState* v = &window.add<ViewState>(window, *policy);
  window.connect(window.view(), "permission-request", [v](WebKitWebView*, WebKitPermissionRequest* request) {
    return on_permission_request(v, request);
  });
  window.connect(window.view(), "query-permission-state", [v](WebKitWebView*, WebKitPermissionStateQuery* query) {
    return on_query_permission_state(v, query);
  });
}

}  // namespace quelt::host
