#pragma once
// One window of the shell, the main window and every popup alike: its GtkWindow and web view,
// the record of the top-level document the engine committed there, every signal connection
// of the window's parts, and the window's layout.
//
// The parts (navigation rules, downloads, recovery, keys, permissions, dropped files, the call
// channel) each handle one concern. The controller hears the engine's signals that several of
// them need (load events, policy decisions, the end of the web process) once and hands each to
// its parts in the order they were added; a part connects what only it needs through
// connect(). Every connection is cut when the window is destroyed, before any part goes, so
// no handler outlives what it points at, even when the view itself lives on.

#include "glibutil/gobj.hpp"
#include "url/url.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quelt::host {

// The top-level document the engine last committed in a window's view.
struct CommittedDocument {
  std::string url;  // empty until the first commit
  std::optional<url::Url> parsed;
  bool has_origin = false;  // whether url has an origin a call could match
};

// The rows above the page, top to bottom. Widgets of one slot keep the order they came in.
enum class TopSlot { menu_bar, notice, find_bar };

// One concern of a window. A part lives no longer than its controller, which holds the window
// and the view: the pointers to them a part takes from it stay valid for the part's life. The
// default of each hook is to do nothing.
class WindowPart {
 public:
  virtual ~WindowPart() = default;
  // A load event of the top-level document; on a commit the window's record is already new.
  virtual void load_changed(WebKitLoadEvent) {}
  // A policy decision the engine asks about. Returns true when this part decided it: the
  // parts after it do not see it.
  virtual bool decide_policy(WebKitPolicyDecision*, WebKitPolicyDecisionType) { return false; }
  virtual void web_process_terminated(WebKitWebProcessTerminationReason) {}
};

class WindowController {
 public:
  // Takes view (a new one, not yet in any widget) and puts it in a new toplevel window.
  explicit WindowController(WebKitWebView* view);
  ~WindowController();
  WindowController(const WindowController&) = delete;
  WindowController& operator=(const WindowController&) = delete;

  // The controller of view's window; null when it has none or the window is gone.
  static WindowController* of(WebKitWebView* view);

  GtkWindow* window() const { return window_.get(); }
  WebKitWebView* view() const { return view_.get(); }
  const CommittedDocument& document() const { return document_; }
  // Whether the window was destroyed: nothing of the controller runs any more.
  bool closed() const { return closed_; }

  // Runs once when the window is destroyed. From then on no signal reaches a part, and a
  // part's timers do nothing; the parts go with the controller. The window may be destroyed
  // from inside a part's handler: free the controller later, from the loop, not from here.
  void on_closed(std::function<void(WindowController&)> handler) { on_closed_ = std::move(handler); }

  // Puts widget among the rows above the page, below every widget of an earlier slot and of
  // its own slot. The one way a bar enters the window.
  void add_top_widget(GtkWidget* widget, TopSlot slot);
  // Lays widget over the page (a progress bar along its top edge).
  void add_overlay(GtkWidget* widget);
  // A bar of one line of text with a close button, put in the notice row and shown; the close
  // button destroys it, other buttons are the caller's. A long text is cut at its end, or
  // wrapped when wrap.
  GtkWidget* add_notice(const std::string& text, GtkMessageType type, bool wrap = false);

  // Connects f to a signal of instance for as long as the window is open.
  template <class F>
  gulong connect(gpointer instance, const char* signal, F f, bool after = false) {
    return signals_.connect(instance, signal, std::move(f), after);
  }

  // Adds a part, made from args; parts hear the shared signals in the order they were added.
  template <class P, class... A>
  P& add(A&&... args) {
    auto made = std::make_unique<P>(std::forward<A>(args)...);
    P& part = *made;
    parts_.push_back(std::move(made));
    return part;
  }
  // The part of type P; null when the window has none.
  template <class P>
  P* part() const {
    for (const auto& p : parts_) {
      if (auto* found = dynamic_cast<P*>(p.get())) return found;
    }
    return nullptr;
  }

 private:
  void load_changed(WebKitLoadEvent event);
  void close();

  GObjectPtr<GtkWindow> window_;
  GObjectPtr<WebKitWebView> view_;
  GtkBox* top_ = nullptr;          // the rows above the page
  GtkOverlay* overlay_ = nullptr;  // the page and what lies over it
  CommittedDocument document_;
  SignalSet signals_;
  std::vector<std::unique_ptr<WindowPart>> parts_;
  std::function<void(WindowController&)> on_closed_;
  bool closed_ = false;
};

}  // namespace quelt::host
