#include "host/gtk/app.hpp"

#include "call/access.hpp"
#include "call/dispatcher.hpp"
#include "call/events.hpp"
#include "call/frame.hpp"
#include "call/loop_handle.hpp"
#include "call/origin.hpp"
#include "common/log.hpp"
#include "common/process.hpp"
#include "common/utf8.hpp"
#include "config/schemes.hpp"
#include "glibutil/gobj.hpp"
#include "host/api/context.hpp"
#include "host/gtk/bulk_route.hpp"
#include "host/gtk/context_menu.hpp"
#include "host/gtk/driver_warmup.hpp"
#include "host/gtk/drops.hpp"
#include "host/gtk/hooks.hpp"
#include "host/gtk/permissions.hpp"
#include "host/gtk/recovery.hpp"
#include "host/gtk/scripts.hpp"
#include "host/gtk/shortcuts.hpp"
#include "host/gtk/web_sandbox.hpp"
#include "host/gtk/window_behaviour.hpp"
#include "host/gtk/window_controller.hpp"
#include "i18n/i18n.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <nlohmann/json.hpp>
#include <webkit2/webkit2.h>
#include <JavaScriptCore/JSBase.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <malloc.h>
#include <map>
#include <thread>
#include <unistd.h>

namespace quelt::host {

namespace {

constexpr const char* kChannelWorld = scripts::kHostWorld;
constexpr const char* kChannelName = "quelt";
constexpr const char* kTokenChannelName = "quelt_bulk";
constexpr const char* kEventChannelName = "quelt_events";
constexpr const char* kAnswerChannelName = "quelt_answers";
// Events held for a document that has not asked for them yet; the oldest go first.
constexpr std::size_t kMaxHeldEvents = 4096;

void reply_with_string(WebKitScriptMessageReply* reply, JSCValue* message, std::string text) {
  GObjectPtr<JSCValue> value(jsc_value_new_string_from_bytes(jsc_value_get_context(message),
                                                             bytes_of(std::move(text)).get()));
  webkit_script_message_reply_return_value(reply, value.get());
}

// A request of the committed document's host world that stays open until the host has
// something for it, with its message (whose context makes the answer). What the host hands
// the page goes as the answer to such a request, never as script the host runs there, which
// the engine would run as the user's gesture.
struct StandingRequest {
  CPtr<WebKitScriptMessageReply, webkit_script_message_reply_unref> reply;
  GObjectPtr<JSCValue> message;

  // Takes the document's new request; one still open is refused.
  void stand(JSCValue* m, WebKitScriptMessageReply* r) {
    if (reply) webkit_script_message_reply_return_error_message(reply.get(), "asked again");
    reply.reset(webkit_script_message_reply_ref(r));
    message.reset(JSC_VALUE(g_object_ref(m)));
  }
  bool open() const { return static_cast<bool>(reply); }
  // Answers the request, which is then closed.
  void answer(std::string text) {
    CPtr<WebKitScriptMessageReply, webkit_script_message_reply_unref> r = std::move(reply);
    GObjectPtr<JSCValue> m = std::move(message);
    reply_with_string(r.get(), m.get(), std::move(text));
  }
  void drop() {
    reply.reset();
    message.reset();
  }
};

}  // namespace

// The call channel of one window: its content manager with the host's scripts, the key that
// starts its messages, and what belongs to its committed document.
struct Channel : WindowPart {
  Channel(App::Impl* a, WindowController& c, std::string l, GObjectPtr<WebKitUserContentManager> cm, std::string k,
          std::vector<InitScript> s)
      : app(a), window(c), label(std::move(l)), content(std::move(cm)), key(std::move(k)), scripts(std::move(s)) {}

  App::Impl* app;
  WindowController& window;
  std::string label;
  GObjectPtr<WebKitUserContentManager> content;
  // The window's secret, which starts every channel message of its documents: the engine
  // lets a popup share its opener's content manager, so one handler may hear several windows.
  std::string key;
  std::vector<InitScript> scripts;  // the window's own initialization scripts, a popup's too
  // The bulk-route secret of the committed document, made when its host world first asks;
  // dropped at the next commit.
  std::string bulk_token;
  ListenerRegistry listeners;
  // The committed document's standing request for events, and the events that came while
  // there was none.
  StandingRequest event_request;
  std::deque<std::pair<std::string, std::string>> held_events;
  // While a call of the bulk route runs, its events wait for its answer, which takes them.
  bool events_go_with_answer = false;
  // Its standing request for the answers of calls that go after a message's reply, and those
  // answers, in order, each with whether it is its message's last, while there is none.
  StandingRequest answer_request;
  std::vector<std::pair<std::string, bool>> held_answers;

  // Answers the standing request with the events held, if there is a request and are events.
  void send_events();
  // The events held, as the JSON text [[name, payload text], ...], and no more held; empty
  // text when there are none.
  std::string take_events();
  // Queues answers that go after their message's reply, and sends what is queued if the
  // document's request stands.
  void send_answers(std::string answers, bool last);
  void send_held_answers();
  void load_changed(WebKitLoadEvent event) override;
};

// An open window: its controller, and its channel among the controller's parts.
struct OpenWindow {
  std::unique_ptr<WindowController> controller;
  Channel* channel = nullptr;
};

// What differs between the windows the host builds: a window of its own or a page's popup.
struct WindowPlan {
  std::string label;
  std::vector<InitScript> scripts;
  // Where the window starts, which "Try again" and the automatic retries load.
  std::string start_url;
  WindowController* opener = nullptr;  // a popup's
};

struct App::Impl : HostContext, BulkTarget, EventLoop, PopupOpener {
  const config::AppConfig* config_ = nullptr;
  ResourceTable resources_;
  StateRegistry state;
  // Detached when the application goes, so threads and queued requests that still hold the
  // handle reach nothing.
  std::shared_ptr<LoopHandle> handle_;
  std::unique_ptr<Dispatcher> dispatcher;
  SetupStep setup;
  Hooks* hooks = nullptr;
  std::shared_ptr<const desktop::Origins> origins;
  desktop::RecoveryLimits recovery_limits;
  unsigned popups_opened = 0;
  GObjectPtr<WebKitWebContext> context;
  std::map<std::string, OpenWindow, std::less<>> windows;
  // Windows destroyed since the loop last ran: their controllers go from the loop, never
  // from inside one of their own handlers.
  std::vector<std::unique_ptr<WindowController>> closed_windows;
  guint free_closed_source = 0;
  // The idle that turns spell checking on after the first window's load; 0 once it ran.
  guint spelling_source = 0;
  // Held from the toolkit's start to the application's end, though its display goes as soon
  // as the web context is made.
  std::unique_ptr<DriverWarmup> driver_warmup;
  // Where the page zoom the user chose is kept, in the application's data folder.
  std::string zoom_file;
  // Channel messages since the script heap of this process was last told of its garbage
  // (forget_messages).
  unsigned messages_since_hint = 0;
  std::thread::id main_thread;
  std::atomic<Phase> loop_phase{Phase::before};
  int exit_code = 0;
  bool exiting = false;

  void on_window_closed(WindowController& closed);
  void free_closed_windows();
  // A content manager with the call channel, the page API and scripts, for a window whose
  // messages start with key.
  Result<GObjectPtr<WebKitUserContentManager>> make_content(const std::vector<InitScript>& scripts);
  // Builds a window with its view and every part of it, for create_window and open_popup.
  Result<WindowController*> open_window(WindowPlan plan);
  // A child window `popup-N` for a page's window.open: its own content manager, so its
  // calls are judged under its own label, which the permission table does not grant.
  WebKitWebView* open_popup(WindowController& opener, const std::string& url) override;
  // Ends the web process of every open window with the engine's own call. A page stuck in
  // a script would otherwise keep its process busy long after the shell has gone.
  void end_web_processes();

  // EventLoop, for the application handle.
  bool on_loop_thread() const override { return std::this_thread::get_id() == main_thread; }
  Phase phase() const override { return loop_phase.load(); }
  void post(std::function<void()> task) override;
  void quit(int code) override;
  void cleanup() override;
  // payload is serialised JSON text; pages receive it unchanged.
  void emit(std::string_view target, std::string_view event, std::string_view payload) override;
  const OpenWindow* window_of(WebKitWebView* view) const;
  Channel* by_key(std::string_view key) const {
    for (const auto& entry : windows) {
      if (!key.empty() && entry.second.channel->key == key) return entry.second.channel;
    }
    return nullptr;
  }
  // Who made a call from the top-level document in view, which reported its location as
  // url: nullopt when view is none of ours, or url is not of the document the engine
  // committed there (a call still in flight across a navigation to another origin).
  std::optional<Caller> caller_for(WebKitWebView* view, std::string_view url);
  // The one way from the engine glue into the call path, for both routes.
  CommandResult call(WebKitWebView* view, const FrameHead& head, ReadBody read_body) override;
  CommandResult call_with_events(WebKitWebView* view, const FrameHead& head, ReadBody read_body,
                                 std::string& events) override;
  std::string_view bulk_token(WebKitWebView* view) override;

  // HostContext, for the built-in command groups.
  const config::AppConfig& config() const override { return *config_; }
  std::shared_ptr<AppHandle> handle() const override { return handle_; }
  ResourceTable& resources() override { return resources_; }
  std::vector<std::string> window_labels() const override {
    std::vector<std::string> labels;
    for (const auto& entry : windows) labels.push_back(entry.first);
    return labels;
  }
  const OpenWindow* find(std::string_view label) const {
    auto it = windows.find(label);
    return it == windows.end() ? nullptr : &it->second;
  }
  GtkWindow* window(std::string_view label) const override {
    return find(label) ? find(label)->controller->window() : nullptr;
  }
  WebKitWebView* web_view(std::string_view label) const override {
    return find(label) ? find(label)->controller->view() : nullptr;
  }
  bool add_menu_bar(std::string_view label, GtkWidget* bar) override {
    if (!find(label)) return false;
    find(label)->controller->add_top_widget(bar, TopSlot::menu_bar);
    return true;
  }
  ListenerRegistry* listeners(std::string_view label) const override {
    return find(label) ? &find(label)->channel->listeners : nullptr;
  }
};

namespace {

std::string_view mime_type_for(std::string_view path) {
  if (path.ends_with(".html") || path.ends_with(".htm")) return "text/html";
  if (path.ends_with(".js") || path.ends_with(".mjs")) return "text/javascript";
  if (path.ends_with(".css")) return "text/css";
  if (path.ends_with(".json")) return "application/json";
  if (path.ends_with(".svg")) return "image/svg+xml";
  if (path.ends_with(".png")) return "image/png";
  if (path.ends_with(".jpg") || path.ends_with(".jpeg")) return "image/jpeg";
  if (path.ends_with(".ico")) return "image/x-icon";
  if (path.ends_with(".wasm")) return "application/wasm";
  return "application/octet-stream";
}

// Serves the asset table under quelt://localhost/. The request body is never read.
void serve_app_page(WebKitURISchemeRequest* request, gpointer) {
  CPtr<GUri, g_uri_unref> uri(g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_NONE, nullptr));
  const char* host = uri ? g_uri_get_host(uri.get()) : nullptr;
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::optional<std::string_view> asset;
  const bool ours = host != nullptr && std::string_view(host) == "localhost" && path != nullptr;
  if (ours) asset = config::find_asset(path);

  std::string_view body = asset ? *asset : std::string_view("not found");
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_data(body.data(), static_cast<gssize>(body.size()), nullptr));
  GObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(body.size())));
  if (asset) {
    std::string type(mime_type_for(path));
    webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
    webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
  } else {
    webkit_uri_scheme_response_set_content_type(response.get(), "text/plain");
    webkit_uri_scheme_response_set_status(response.get(), 404, "Not Found");
  }
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// Whether doc_url, the location the channel script reported, is of the committed document's
// origin. The usual case, the very URL that was committed, needs no parsing.
bool from_committed(const CommittedDocument& doc, std::string_view doc_url) {
  if (doc_url == doc.url) return doc.has_origin;
  return !doc.url.empty() && same_origin(doc.url, doc_url);
}

// Answers of the message route up to this long go back as an error message (answer_calls).
constexpr std::size_t kShortAnswer = 65536;

// The answers to one message of the message route. The engine hands the message of an error
// reply over as a plain string, for about half of what a string value reply costs it in this
// process (and less in the page's too): so a short answer goes back as the message of an
// error reply, marked with a leading \x01 for the channel script to tell it from a real
// failure (host/gtk/scripts/channel.js). An answer that such a message could not
// carry as it is (a NUL would end it, bytes that are not UTF-8 would not arrive) goes as a
// string value, and so does a long one.
void answer_calls(WebKitScriptMessageReply* reply, JSCValue* message, std::string text) {
  if (text.size() < kShortAnswer && text.find('\0') == std::string::npos && is_valid_utf8(text)) {
    text.insert(text.begin(), '\x01');
    webkit_script_message_reply_return_error_message(reply, text.c_str());
    return;
  }
  reply_with_string(reply, message, std::move(text));
}

// The text of a script message, which lives as long as bytes; empty when it is no string.
std::string_view message_text(JSCValue* message, GBytesPtr& bytes) {
  if (jsc_value_is_string(message)) bytes.reset(jsc_value_to_string_as_bytes(message));
  gsize size = 0;
  const char* text = bytes ? static_cast<const char*>(g_bytes_get_data(bytes.get(), &size)) : nullptr;
  return text != nullptr ? std::string_view(text, size) : std::string_view();
}

// Every message of the host's world starts with its window's key and "\n" (see
// Channel::load_changed): the engine lets a popup share its opener's content manager, so the
// handler that hears a message is not always its window's. The text of a message, with the
// channel whose key it carries (null when none) and the rest of the text after the key.
struct KeyedMessage {
  GBytesPtr bytes;  // holds the text
  Channel* channel = nullptr;
  std::string_view text;

  KeyedMessage(const Channel& owner, JSCValue* message) {
    text = message_text(message, bytes);
    const std::size_t nl = text.find('\n');
    if (nl == std::string_view::npos) return;
    channel = owner.app->by_key(text.substr(0, nl));
    text.remove_prefix(nl + 1);
  }
};

// The calls of one message of the message route (host/gtk/scripts/channel.js): the window's
// key, "\n", the document's location, "\n", and the page's frames (answer_page_frames), each
// judged and run on its own, in order. The answers go back as one string, the message's
// reply, unless some went ahead of a call that may take long: then the first of them are the
// reply, marked with a leading "+" in place of the "*" (more follow), and the others go by
// Channel::send_answers. While answers of an earlier message wait there, all of this one's
// go after them, and the reply is a lone "+".
gboolean on_call_message(const Channel& owner, JSCValue* message, WebKitScriptMessageReply* reply) {
  KeyedMessage m(owner, message);
  const std::size_t nl = m.text.find('\n');
  if (m.channel == nullptr || nl == std::string_view::npos) {
    webkit_script_message_reply_return_error_message(reply, "unknown window");
    return TRUE;
  }
  const std::string_view url = m.text.substr(0, nl);
  Channel& channel = *m.channel;
  WebKitWebView* view = channel.window.view();
  const Dispatcher& dispatcher = *owner.app->dispatcher;
  bool replied = false;
  if (!channel.held_answers.empty()) {
    answer_calls(reply, message, "+");
    replied = true;
  }
  auto last_run = [&](std::string_view command) { return dispatcher.last_run(command); };
  auto send = [&](std::string answers) {
    if (replied) {
      channel.send_answers(std::move(answers), false);
      return;
    }
    answers[0] = '+';
    answer_calls(reply, message, std::move(answers));
    replied = true;
  };
  const EarlyAnswers early{last_run, send};
  std::string rest = answer_page_frames(
      m.text.substr(nl + 1), url,
      [&](const Frame& frame) {
        return owner.app->call(view, frame.head, [&]() -> std::optional<Body> { return Body{frame.body}; });
      },
      &early);
  if (replied) {
    channel.send_answers(std::move(rest), true);
  } else {
    answer_calls(reply, message, std::move(rest));
  }
  return TRUE;
}

// The channel of a message whose text is its sender's location, when that is its window's
// committed document; otherwise the message is refused and the result is null.
Channel* committed_sender(const Channel& owner, JSCValue* message, WebKitScriptMessageReply* reply) {
  KeyedMessage m(owner, message);
  if (m.channel == nullptr || !owner.app->caller_for(m.channel->window.view(), m.text)) {
    webkit_script_message_reply_return_error_message(reply, "not the committed document");
    return nullptr;
  }
  return m.channel;
}

// The request for the document's bulk-route secret: the document's location. The secret is
// given only to the committed document, judged as a call from it would be.
gboolean on_token_message(const Channel& owner, JSCValue* message, WebKitScriptMessageReply* reply) {
  Channel* c = committed_sender(owner, message, reply);
  if (c == nullptr) return TRUE;
  if (c->bulk_token.empty()) c->bulk_token = new_bulk_token();
  reply_with_string(reply, message, c->bulk_token);
  return TRUE;
}

// A standing request of the committed document, its location: for events (event_request,
// send_events) or for the answers that go after a message's reply (answer_request,
// send_held_answers). The next of those answers it; what is held already goes at once.
template <StandingRequest Channel::*request, void (Channel::*send_held)()>
gboolean on_standing_request(const Channel& owner, JSCValue* message, WebKitScriptMessageReply* reply) {
  Channel* c = committed_sender(owner, message, reply);
  if (c == nullptr) return TRUE;
  (c->*request).stand(message, reply);
  (c->*send_held)();
  return TRUE;
}

// The engine hands every channel message to its handler as a value of this process's own
// script heap, and makes a value there for every answer the shell gives as one; all are
// garbage once the handler returns. The engine brings that heap's next collection forward by
// the cells it allocates, a small part of what a message holds (its text lies outside them),
// so on its own it let some 10 MB of dead messages pile up (about 0.75 kB for each event a
// page asked for) before it collected them. Every kMessagesPerHint messages this tells the
// heap that what they held is garbage, which schedules a collection soon; the hint itself
// costs next to nothing and collects nothing there and then.
constexpr unsigned kMessagesPerHint = 32;

void forget_messages(App::Impl& app, WebKitWebView* view) {
  if (++app.messages_since_hint < kMessagesPerHint) return;
  app.messages_since_hint = 0;
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  // The only way to the context's script heap this engine offers; its replacement (the
  // message's JSCContext) has no call that reaches the collector.
  JSGlobalContextRef context = webkit_web_view_get_javascript_global_context(view);
  G_GNUC_END_IGNORE_DEPRECATIONS
  if (context != nullptr) JSGarbageCollect(context);
}

void add_script(WebKitUserContentManager* content, std::string_view source, bool top_only, const char* world) {
  std::string text(source);
  WebKitUserContentInjectedFrames frames =
      top_only ? WEBKIT_USER_CONTENT_INJECT_TOP_FRAME : WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES;
  CPtr<WebKitUserScript, webkit_user_script_unref> script(
      world != nullptr
          ? webkit_user_script_new_for_world(text.c_str(), frames, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world,
                                             nullptr, nullptr)
          : webkit_user_script_new(text.c_str(), frames, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
  webkit_user_content_manager_add_script(content, script.get());
}

}  // namespace

void Channel::load_changed(WebKitLoadEvent event) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  // The window's key, to the committed document's host world only (see KeyedMessage).
  const std::string give = "window.__quelt_window_key ? window.__quelt_window_key('" + key +
                           "') : (window.__quelt_pending_key = '" + key + "')";
  webkit_web_view_evaluate_javascript(window.view(), give.c_str(), static_cast<gssize>(give.size()), kChannelWorld,
                                      nullptr, nullptr, nullptr, nullptr);
  bulk_token.clear();
  // A new document starts with no listeners of its own, and asks for events anew.
  listeners.clear();
  event_request.drop();
  held_events.clear();
  answer_request.drop();
  held_answers.clear();
}

std::string Channel::take_events() {
  if (held_events.empty()) return {};
  // Both go as strings, [[name, payload], ...]; the page API parses the payload text.
  Json list = Json::array();
  for (auto& [name, payload] : held_events) list.push_back(Json::array({std::move(name), std::move(payload)}));
  held_events.clear();
  return list.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void Channel::send_events() {
  if (events_go_with_answer || !event_request.open() || held_events.empty()) return;
  event_request.answer(take_events());
}

void Channel::send_answers(std::string answers, bool last) {
  held_answers.emplace_back(std::move(answers), last);
  send_held_answers();
}

void Channel::send_held_answers() {
  if (!answer_request.open() || held_answers.empty()) return;
  // [[answers, last], ...], in the order they were made.
  Json list = Json::array();
  for (auto& [text, is_last] : held_answers) list.push_back(Json::array({std::move(text), is_last}));
  held_answers.clear();
  answer_request.answer(list.dump(-1, ' ', false, Json::error_handler_t::replace));
}

const OpenWindow* App::Impl::window_of(WebKitWebView* view) const {
  for (const auto& [label, w] : windows) {
    if (w.controller->view() == view) return &w;
  }
  return nullptr;
}

std::optional<Caller> App::Impl::caller_for(WebKitWebView* view, std::string_view url) {
  const OpenWindow* w = window_of(view);
  // The decision uses the URL the engine committed for the window's top-level document. The
  // channel script also reports the location of the document that sent the call; a call
  // from a document that is no longer the committed one is refused like any other call from
  // an unknown page.
  if (w == nullptr) return std::nullopt;
  const CommittedDocument& doc = w->controller->document();
  if (!from_committed(doc, url)) return std::nullopt;
  return Caller{w->channel->label, w->channel->label, doc.url, doc.parsed ? &*doc.parsed : nullptr};
}

CommandResult App::Impl::call(WebKitWebView* view, const FrameHead& head, ReadBody read_body) {
  return dispatcher->call(head.command, caller_for(view, head.url), [&](RunArgs run) {
    std::optional<Body> body = read_body();
    return body ? run_with_args(head, *body, run) : malformed_call();
  });
}

CommandResult App::Impl::call_with_events(WebKitWebView* view, const FrameHead& head, ReadBody read_body,
                                          std::string& events) {
  const OpenWindow* w = window_of(view);
  if (w == nullptr) return call(view, head, read_body);
  // The call may close its own window: its channel is looked up again afterwards, and only
  // touched if it is still the same one.
  const std::string label = w->channel->label;
  Channel* const channel = w->channel;
  struct TakeEvents {
    App::Impl& app;
    const std::string& label;
    Channel* channel;
    std::string& events;
    ~TakeEvents() {
      const OpenWindow* now = app.find(label);
      if (now == nullptr || now->channel != channel) return;
      channel->events_go_with_answer = false;
      events = channel->take_events();
    }
  } take{*this, label, channel, events};
  channel->events_go_with_answer = true;
  return call(view, head, read_body);
}

std::string_view App::Impl::bulk_token(WebKitWebView* view) {
  const OpenWindow* w = window_of(view);
  return w != nullptr ? std::string_view(w->channel->bulk_token) : std::string_view();
}

void App::Impl::emit(std::string_view target, std::string_view event, std::string_view payload) {
  for (auto& [label, w] : windows) {
    if (!target.empty() && label != target) continue;
    if (!w.channel->listeners.has(event)) continue;
    std::deque<std::pair<std::string, std::string>>& held = w.channel->held_events;
    held.emplace_back(std::string(event), std::string(payload));
    while (held.size() > kMaxHeldEvents) held.pop_front();
    w.channel->send_events();
  }
}

void App::Impl::end_web_processes() {
  for (auto& [label, w] : windows) webkit_web_view_terminate_web_process(w.controller->view());
}

void App::Impl::on_window_closed(WindowController& closed) {
  auto it = windows.begin();
  while (it != windows.end() && it->second.controller.get() != &closed) ++it;
  if (it == windows.end()) return;
  // The last window is going, and the shell with it. Its view still stands here: the
  // toolkit destroys the window's children after this handler.
  if (windows.size() == 1) end_web_processes();
  closed_windows.push_back(std::move(it->second.controller));
  windows.erase(it);
  if (free_closed_source == 0) {
    free_closed_source = g_idle_add(+[](gpointer p) -> gboolean {
      auto* self = static_cast<App::Impl*>(p);
      self->free_closed_source = 0;
      self->free_closed_windows();
      return G_SOURCE_REMOVE;
    }, this);
  }
  if (windows.empty() && !exiting) quit(0);
}

void App::Impl::free_closed_windows() {
  if (free_closed_source != 0) g_source_remove(free_closed_source);
  free_closed_source = 0;
  // Freeing one may close others (a popup goes with its opener); each goes once.
  while (!closed_windows.empty()) {
    std::unique_ptr<WindowController> gone = std::move(closed_windows.back());
    closed_windows.pop_back();
  }
}

void App::Impl::quit(int code) {
  if (exiting) return;
  exiting = true;
  exit_code = code;
  if (loop_phase.load() == Phase::running) gtk_main_quit();
}

void App::Impl::post(std::function<void()> task) {
  // An idle source always waits for the loop, even when the calling thread could take the
  // context for itself.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(task)), [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

void App::Impl::cleanup() {
  if (spelling_source != 0) g_source_remove(spelling_source);
  spelling_source = 0;
  end_downloads();
  end_web_processes();
  // Speech processes and the like end with the shell.
  process::end_bound_children();
  // Closing the windows lets the engine write the site data of their pages.
  while (!windows.empty()) {
    GtkWindow* win = windows.begin()->second.controller->window();
    gtk_widget_destroy(GTK_WIDGET(win));  // on_window_closed erases the entry
  }
  free_closed_windows();
  context.reset();
}

Result<GObjectPtr<WebKitUserContentManager>> App::Impl::make_content(const std::vector<InitScript>& scripts) {
  using Made = Result<GObjectPtr<WebKitUserContentManager>>;
  GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
  // The host's channel first, in its own world; then the page API and the window's own
  // scripts in the page's world, all at document start.
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(content.get(), kChannelName,
                                                                            kChannelWorld) ||
      !webkit_user_content_manager_register_script_message_handler_with_reply(content.get(), kEventChannelName,
                                                                            kChannelWorld) ||
      !webkit_user_content_manager_register_script_message_handler_with_reply(content.get(), kAnswerChannelName,
                                                                            kChannelWorld) ||
      !webkit_user_content_manager_register_script_message_handler_with_reply(content.get(), kTokenChannelName,
                                                                            kChannelWorld)) {
    return Made::error("the call channel could not be registered");
  }
  add_script(content.get(), scripts::channel(), true, kChannelWorld);
  if (config_->switches.global_page_api) add_script(content.get(), scripts::page_api(), true, nullptr);
  for (const InitScript& s : scripts) add_script(content.get(), s.source, s.top_frame_only, nullptr);
  return Made::ok(std::move(content));
}

Result<WindowController*> App::Impl::open_window(WindowPlan plan) {
  using Opened = Result<WindowController*>;
  auto made = make_content(plan.scripts);
  if (!made) return Opened::error(made.error());
  GObjectPtr<WebKitUserContentManager> content = std::move(made).value();
  WebKitUserContentManager* manager = content.get();
  WebKitWebView* view;
  if (plan.opener != nullptr) {
    // Related to the opener (one browsing context group, so window.opener works), but with a
    // content manager of its own: the opener's would carry the popup's calls to the opener's
    // channel, judged as the opener's window.
    WebKitWebView* opener = plan.opener->view();
    view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", opener, "user-content-manager", manager,
                                        "settings", webkit_web_view_get_settings(opener), nullptr));
  } else {
    view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(), "user-content-manager",
                                        manager, nullptr));
  }
  auto controller = std::make_unique<WindowController>(view);
  WindowController& c = *controller;

  // The parts hear the engine's shared signals in this order: recovery sees every failure,
  // the navigation rules decide before the permission requests see what goes ahead.
  attach_recovery(c, RecoveryOptions{plan.start_url, origins, recovery_limits});
  Channel& channel = c.add<Channel>(this, c, plan.label, std::move(content), new_bulk_token(), std::move(plan.scripts));
  using MessageHandler = gboolean (*)(const Channel&, JSCValue*, WebKitScriptMessageReply*);
  auto on_message = [&c, &channel, manager](const char* signal, MessageHandler handler) {
    c.connect(manager, signal,
              [&channel, handler](WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply) {
                const gboolean handled = handler(channel, message, reply);
                forget_messages(*channel.app, channel.window.view());
                return handled;
              });
  };
  on_message("script-message-with-reply-received::quelt", on_call_message);
  on_message("script-message-with-reply-received::quelt_events",
             on_standing_request<&Channel::event_request, &Channel::send_events>);
  on_message("script-message-with-reply-received::quelt_answers",
             on_standing_request<&Channel::answer_request, &Channel::send_held_answers>);
  on_message("script-message-with-reply-received::quelt_bulk", on_token_message);
  if (origins) {
    attach_window_behaviour(c, BehaviourOptions{origins, this, plan.opener != nullptr});
    attach_permission_requests(c);
    attach_drop_files(c);
  }
  attach_shortcuts(c, zoom_file);
  attach_context_menu(c);
  c.on_closed([this](WindowController& closed) { on_window_closed(closed); });
  if (hooks != nullptr) hooks->web_view_created(plan.label, view, manager);
  windows.emplace(plan.label, OpenWindow{std::move(controller), &channel});
  return Opened::ok(&c);
}

WebKitWebView* App::Impl::open_popup(WindowController& opener, const std::string& url) {
  const OpenWindow* from = window_of(opener.view());
  if (from == nullptr || exiting) return nullptr;
  auto opened = open_window({"popup-" + std::to_string(++popups_opened), from->channel->scripts, url, &opener});
  if (!opened) return nullptr;
  WindowController& popup = *opened.value();
  GtkWindow* window = popup.window();
  gtk_window_set_title(window, gtk_window_get_title(opener.window()));
  gtk_window_set_transient_for(window, opener.window());
  gtk_window_set_destroy_with_parent(window, TRUE);
  gtk_window_set_default_size(window, 800, 600);
  popup.connect(popup.view(), "ready-to-show", [window](WebKitWebView* v) {
    GdkRectangle geometry{};
    webkit_window_properties_get_geometry(webkit_web_view_get_window_properties(v), &geometry);
    if (geometry.width > 0 && geometry.height > 0) gtk_window_resize(window, geometry.width, geometry.height);
    gtk_widget_show_all(GTK_WIDGET(window));
    gtk_window_present(window);
  });
  return popup.view();
}

App::App(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
namespace {

// What one web process may use: half of the machine's memory, at most 2 GiB. A page beyond
// that is a runaway (a leak, a hostile page), not the panel.
unsigned web_memory_limit_mib() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page_size = ::sysconf(_SC_PAGESIZE);
  constexpr unsigned long long kMax = 2048;
  if (pages <= 0 || page_size <= 0) return kMax;
  const unsigned long long half = static_cast<unsigned long long>(pages) * page_size / 2 / (1024 * 1024);
  return static_cast<unsigned>(std::min(kMax, std::max(half, 256ULL)));
}

}  // namespace

App::~App() { impl_->handle_->detach(); }

StateRegistry& App::state() { return impl_->state; }
std::shared_ptr<AppHandle> App::handle() { return impl_->handle_; }

namespace {

// Text fields check spelling in the languages of the user's locale, with the dictionaries the
// system has for them (a language without one is left out by the engine).
void enable_spell_checking(WebKitWebContext* context) {
  std::vector<std::string> names;
  for (const gchar* const* n = g_get_language_names(); *n != nullptr; ++n) names.emplace_back(*n);
  const std::vector<std::string> languages = i18n::spelling_languages(names);
  std::vector<const gchar*> list;
  for (const std::string& l : languages) list.push_back(l.c_str());
  list.push_back(nullptr);
  webkit_web_context_set_spell_checking_languages(context, list.data());
  webkit_web_context_set_spell_checking_enabled(context, TRUE);
}

}  // namespace

Result<std::unique_ptr<App>, BuildError> App::build(AppSpec spec) {
  using Built = Result<std::unique_ptr<App>, BuildError>;
  if (spec.config == nullptr) return Built::error({BuildError::Kind::other, "no configuration"});
  use_only_usable_user_folders();
  // The sandbox's trial run goes on while the toolkit starts.
  sandbox::Probe sandbox_probe;
  sandbox_probe.start();
  // Site data lives in the identifier's folder under the user's data directory.
  const std::string id(spec.config->identity.identifier);
  GCharPtr data_dir(g_build_filename(g_get_user_data_dir(), id.c_str(), nullptr));
  GCharPtr cache_dir(g_build_filename(g_get_user_cache_dir(), id.c_str(), nullptr));
  // The web process sandbox binds both folders and cannot start without them: where one cannot
  // be made (a file in the way, no permission) the shell runs without keeping site data.
  GObjectPtr<WebKitWebsiteDataManager> data;
  for (const gchar* dir : {data_dir.get(), cache_dir.get()}) {
    if (g_mkdir_with_parents(dir, 0700) != 0 && !data) {
      log::warning(std::string("cannot use the folder ") + dir + " (" + g_strerror(errno) +
                   "): site data is not kept this time");
      data.reset(webkit_website_data_manager_new_ephemeral());
    }
  }
  if (!data) {
    data.reset(WEBKIT_WEBSITE_DATA_MANAGER(g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory",
                                                        data_dir.get(), "base-cache-directory", cache_dir.get(),
                                                        nullptr)));
  }
  // Handing the cookie store over starts the engine's network process, which loads its
  // libraries while the toolkit starts and the web context is made. The panel's connection
  // starts from there once its load is handed over, so the process is ready by then.
  GCharPtr cookies(g_build_filename(data_dir.get(), "cookies.sqlite", nullptr));
  if (!webkit_website_data_manager_is_ephemeral(data.get())) {
    webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(data.get()),
                                                 cookies.get(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  }
  if (!gtk_init_check(nullptr, nullptr)) {
    return Built::error({BuildError::Kind::toolkit,
                         _("No display could be opened: start quelt-plotmark from a desktop session, or without one "
                           "under a virtual display with \"xvfb-run -a quelt-plotmark\".")});
  }
  // The bars and dialogs read in the direction of the shell's own texts, as translated.
  gtk_widget_set_default_direction(i18n::right_to_left() ? GTK_TEXT_DIR_RTL : GTK_TEXT_DIR_LTR);
  // The graphics driver loads on a thread while the theme loads and the tables are built.
  auto driver_warmup = std::make_unique<DriverWarmup>();
  driver_warmup->start();
  // The buses the sandbox needs are looked up while the web context is made.
  BusLookup sandbox_buses;
  sandbox_buses.start();
  // Large call bodies (a streamed download's chunks, about a megabyte each) are read,
  // copied and decoded once per call. Served from the heap and kept there, their buffers
  // are reused from one call to the next instead of being mapped and faulted in afresh.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
  auto impl = std::make_unique<Impl>();
  Impl* self = impl.get();
  impl->config_ = spec.config;
  impl->setup = std::move(spec.setup);
  impl->hooks = spec.hooks;
  impl->origins = std::move(spec.origins);
  impl->recovery_limits = spec.recovery_limits;
  impl->main_thread = std::this_thread::get_id();
  impl->handle_ = std::make_shared<LoopHandle>(self);
  impl->driver_warmup = std::move(driver_warmup);

  const std::vector<CommandGroup> groups = command_groups(*self, std::move(spec.commands));
  if (!spec.permissions) return Built::error({BuildError::Kind::other, "no permission data"});
  auto permissions = spec.permissions(groups);
  if (!permissions) return Built::error({BuildError::Kind::other, permissions.error()});
  impl->dispatcher = std::make_unique<Dispatcher>(command_table(groups), std::move(permissions).value(), impl->state,
                                                  impl->handle_);

  const unsigned memory_limit = impl->hooks != nullptr ? impl->hooks->web_memory_limit_mib(web_memory_limit_mib())
                                                        : web_memory_limit_mib();
  WebKitMemoryPressureSettings* memory = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(memory, memory_limit);
  // Past the limit the engine first frees what it can; a process still above it after that
  // is ended, and its window recovers as from any other crash of its page. Checked four
  // times a second, so a page that allocates fast cannot get far beyond it.
  webkit_memory_pressure_settings_set_kill_threshold(memory, 1.0);
  webkit_memory_pressure_settings_set_poll_interval(memory, 0.25);
  impl->context.reset(WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data.get(),
                                                      "memory-pressure-settings", memory, nullptr)));
  webkit_memory_pressure_settings_free(memory);
  impl->driver_warmup->release();
  if (auto confined = confine_web_processes(impl->context.get(), sandbox_probe, sandbox_buses.finish(),
                                                spec.require_web_sandbox); !confined) {
    return Built::error({BuildError::Kind::sandbox, confined.error()});
  }
  impl->zoom_file = GCharPtr(g_build_filename(data_dir.get(), "zoom", nullptr)).get();

  const std::string scheme(config::kAppScheme);
  webkit_web_context_register_uri_scheme(impl->context.get(), scheme.c_str(), serve_app_page, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(impl->context.get());
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  register_error_pages(impl->context.get());
  register_bulk_route(impl->context.get(), self);
  if (impl->origins) attach_download_rules(impl->context.get());
  if (impl->origins) {
    attach_permission_policy(impl->context.get(), impl->origins,
                             GCharPtr(g_build_filename(data_dir.get(), "permissions.json", nullptr)).get());
  }

  // Windows without an icon of their own get the configured one, at each of its sizes, so the
  // window manager and the task switcher pick the size they show.
  std::vector<GObjectPtr<GdkPixbuf>> icons;
  GList* icon_list = nullptr;
  for (const config::Icon& icon : spec.config->window_icons) {
    if (icon.rgba.empty() || icon.rgba.size() != static_cast<std::size_t>(icon.width) * icon.height * 4) continue;
    GBytesPtr bytes(g_bytes_new_static(icon.rgba.data(), icon.rgba.size()));
    icons.emplace_back(gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                                 static_cast<int>(icon.height), static_cast<int>(icon.width * 4)));
    icon_list = g_list_append(icon_list, icons.back().get());
  }
  if (icon_list != nullptr) gtk_window_set_default_icon_list(icon_list);
  g_list_free(icon_list);

  if (impl->hooks != nullptr) impl->hooks->configure_context(impl->context.get(), data.get());
  return Built::ok(std::unique_ptr<App>(new App(std::move(impl))));
}

Result<void> App::create_window(const WindowSpec& spec) {
  Impl* self = impl_.get();
  if (spec.label.empty()) return Result<void>::error("a window needs a label");
  if (self->windows.count(spec.label) != 0) return Result<void>::error("a window with the label `" + spec.label + "` already exists");

  std::string uri = spec.url.kind == WindowUrl::Kind::external ? spec.url.value
                                                               : std::string(config::kAppBaseUrl) + spec.url.value;
  auto opened = self->open_window({spec.label, spec.scripts, uri, nullptr});
  if (!opened) return Result<void>::error(opened.error());
  WindowController& c = *opened.value();
  GtkWindow* window = c.window();
  gtk_window_set_title(window, spec.title.c_str());
  gtk_window_set_default_size(window, spec.inner_width, spec.inner_height);
  if (spec.min_inner_width || spec.min_inner_height) {
    GdkGeometry geometry{};
    geometry.min_width = spec.min_inner_width.value_or(0);
    geometry.min_height = spec.min_inner_height.value_or(0);
    gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_resizable(window, spec.resizable);
  gtk_window_set_deletable(window, spec.closable);
  gtk_window_set_decorated(window, spec.decorations);
  gtk_window_set_keep_above(window, spec.always_on_top);
  gtk_window_set_keep_below(window, spec.always_on_bottom);
  if (!spec.minimizable || !spec.maximizable) gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_DIALOG);
  if (spec.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  if (spec.maximized) gtk_window_maximize(window);

  expect_shell_load(c.view(), uri);
  webkit_web_view_load_uri(c.view(), uri.c_str());
  if (spec.visible) {
    gtk_widget_show_all(GTK_WIDGET(window));
    if (spec.focused) gtk_window_present(window);
  }
  return Result<void>::ok();
}

int App::run() {
  Impl* self = impl_.get();
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        auto* app = static_cast<App*>(p);
        if (app->impl_->setup) {
          Result<void> done = app->impl_->setup(*app);
          if (!done) {
            log::error("Failed to setup app: " + done.error());
            std::fflush(nullptr);
            ::_exit(1);
          }
        }
        // Loading the dictionaries takes a while; the first page's load is on its way first,
        // and no text field can be typed in before the loop is idle again.
        app->impl_->spelling_source = g_idle_add_full(
            G_PRIORITY_LOW,
            [](gpointer p) -> gboolean {
              auto* self = static_cast<App::Impl*>(p);
              self->spelling_source = 0;
              enable_spell_checking(self->context.get());
              return G_SOURCE_REMOVE;
            },
            app->impl_.get(), nullptr);
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
  // A logout (SIGHUP, SIGTERM) or Ctrl+C in a terminal ends the shell the way closing its
  // window does, without asking the page: the windows go, downloads in progress are
  // cancelled and their partial files removed, children end, and the exit status is 0.
  std::vector<guint> signal_sources;
  for (int signum : {SIGTERM, SIGINT, SIGHUP}) {
    signal_sources.push_back(g_unix_signal_add(signum, +[](gpointer p) -> gboolean {
      static_cast<App::Impl*>(p)->quit(0);
      return G_SOURCE_CONTINUE;
    }, self));
  }
  self->loop_phase = EventLoop::Phase::running;
  if (!self->exiting) gtk_main();
  for (guint id : signal_sources) g_source_remove(id);
  self->loop_phase = EventLoop::Phase::ended;
  self->exiting = true;
  self->cleanup();
  return self->exit_code;
}

}  // namespace quelt::host
