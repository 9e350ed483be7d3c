// The window controller and its parts with the real toolkit and engine, under a virtual
// display: what reaches a part while its window is open, and that nothing does once the
// window is gone, however long the view lives on. Built with ASan in `make test`, where a
// handler left pointing at a freed part fails the run.
#include "host/gtk/drops.hpp"
#include "host/gtk/permissions.hpp"
#include "host/gtk/recovery.hpp"
#include "host/gtk/shortcuts.hpp"
#include "host/gtk/window_behaviour.hpp"
#include "host/gtk/window_controller.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace quelt::host {
namespace {

// Counts what the controller hands its parts, and says when it goes.
struct Probe : WindowPart {
  explicit Probe(std::vector<std::string>* log, std::string name = "probe") : log(log), name(std::move(name)) {}
  ~Probe() override { log->push_back(name + " gone"); }

  void load_changed(WebKitLoadEvent event) override {
    if (event == WEBKIT_LOAD_STARTED) log->push_back(name + " started");
    if (event == WEBKIT_LOAD_FINISHED) log->push_back(name + " finished");
    if (event == WEBKIT_LOAD_COMMITTED) log->push_back(name + " committed");
  }
  void web_process_terminated(WebKitWebProcessTerminationReason) override {
    log->push_back(name + " terminated");
    if (on_terminated) on_terminated();
  }

  std::vector<std::string>* log;
  std::string name;
  std::function<void()> on_terminated;
};

bool run_until(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    g_main_context_iteration(nullptr, FALSE);
  }
  return true;
}

void run_pending() {
  while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
}

class WindowControllerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
    GCharPtr dir(g_dir_make_tmp("quelt-glue-XXXXXX", nullptr));
    ASSERT_TRUE(dir);
    dir_ = dir.get();
    context_ = webkit_web_context_new_ephemeral();
    auto origins = desktop::Origins::make({"https://panel.test/*"}, "quelt://localhost/", "https://panel.test/app",
                                          "");
    ASSERT_TRUE(origins) << origins.error();
    origins_ = std::make_shared<const desktop::Origins>(std::move(origins).value());
    attach_permission_policy(context_, origins_, dir_ + "/permissions.json");
    attach_download_rules(context_);
  }
  static void TearDownTestSuite() {
    run_pending();
    g_clear_object(&context_);
  }

  // A window like the shell's, with every part the shell gives it, and a probe last.
  std::unique_ptr<WindowController> make_window(WebKitWebView* related = nullptr, std::string name = "probe") {
    auto* view = related != nullptr
                     ? WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, nullptr))
                     : WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, nullptr));
    auto c = std::make_unique<WindowController>(view);
    attach_recovery(*c, RecoveryOptions{"https://panel.test/app", origins_, {}});
    attach_window_behaviour(*c, BehaviourOptions{origins_, nullptr, related != nullptr});
    attach_permission_requests(*c);
    attach_drop_files(*c);
    attach_shortcuts(*c, dir_ + "/zoom");
    Probe& probe = c->add<Probe>(&log_, std::move(name));
    // A part's own connections, as every part makes them.
    c->connect(c->view(), "notify::estimated-load-progress",
               [&probe](WebKitWebView*, GParamSpec*) { probe.log->push_back(probe.name + " progress"); });
    c->connect(webkit_web_view_get_find_controller(c->view()), "counted-matches",
               [&probe](WebKitFindController*, guint) { probe.log->push_back(probe.name + " matches"); });
    return c;
  }

  // Every signal of the view and of what belongs to it that a part listens to, with the
  // engine's own handlers of the view left out where they would act on a page.
  static void fire_view_signals(WebKitWebView* view, WebKitFindController* find) {
    g_signal_emit_by_name(view, "load-changed", WEBKIT_LOAD_STARTED);
    g_signal_emit_by_name(view, "load-changed", WEBKIT_LOAD_COMMITTED);
    g_signal_emit_by_name(view, "load-changed", WEBKIT_LOAD_FINISHED);
    g_signal_emit_by_name(view, "web-process-terminated", WEBKIT_WEB_PROCESS_CRASHED);
    g_object_notify(G_OBJECT(view), "estimated-load-progress");
    GdkEvent* key = gdk_event_new(GDK_KEY_PRESS);
    key->key.keyval = GDK_KEY_f;
    key->key.state = GDK_CONTROL_MASK;
    gboolean handled = FALSE;
    g_signal_emit_by_name(view, "key-press-event", key, &handled);
    gdk_event_free(key);
    g_signal_emit_by_name(find, "counted-matches", 3u);
    g_signal_emit_by_name(find, "failed-to-find-text");
    g_signal_emit_by_name(g_network_monitor_get_default(), "network-changed", TRUE);
  }

  std::vector<std::string> log_;
  static inline std::string dir_;
  static inline WebKitWebContext* context_ = nullptr;
  static inline std::shared_ptr<const desktop::Origins> origins_;
};

TEST_F(WindowControllerTest, PartsHearTheViewWhileTheWindowIsOpenAndTheRecordFollowsTheCommit) {
  auto c = make_window();
  EXPECT_EQ(WindowController::of(c->view()), c.get());
  EXPECT_EQ(gtk_widget_get_toplevel(GTK_WIDGET(c->view())), GTK_WIDGET(c->window()));
  EXPECT_TRUE(c->document().url.empty());
  g_signal_emit_by_name(c->view(), "load-changed", WEBKIT_LOAD_COMMITTED);
  g_signal_emit_by_name(c->view(), "web-process-terminated", WEBKIT_WEB_PROCESS_TERMINATED_BY_API);
  g_object_notify(G_OBJECT(c->view()), "estimated-load-progress");
  g_signal_emit_by_name(webkit_web_view_get_find_controller(c->view()), "counted-matches", 2u);
  EXPECT_EQ(log_, (std::vector<std::string>{"probe committed", "probe terminated", "probe progress", "probe matches"}));
  EXPECT_NE(c->part<Probe>(), nullptr);
}

// The view may outlive its window undestroyed: taken out of it (as a hook or the engine may
// do) and held. Closed but not yet freed (the shell frees it from the loop), and freed, the
// controller's parts hear nothing of it.
TEST_F(WindowControllerTest, AViewTakenOutOfItsWindowOutlivesItAndReachesNoPart) {
  auto c = make_window();
  GObjectPtr<WebKitWebView> view(WEBKIT_WEB_VIEW(g_object_ref(c->view())));
  GObjectPtr<WebKitFindController> find(WEBKIT_FIND_CONTROLLER(g_object_ref(webkit_web_view_get_find_controller(view.get()))));
  std::vector<std::string> closed;
  c->on_closed([&](WindowController& w) { closed.push_back(w.closed() ? "closed" : "open"); });

  gtk_container_remove(GTK_CONTAINER(gtk_widget_get_parent(GTK_WIDGET(view.get()))), GTK_WIDGET(view.get()));
  gtk_widget_destroy(GTK_WIDGET(c->window()));
  EXPECT_EQ(closed, std::vector<std::string>{"closed"});
  EXPECT_EQ(WindowController::of(view.get()), nullptr);
  fire_view_signals(view.get(), find.get());
  EXPECT_EQ(log_, std::vector<std::string>{});

  c.reset();
  EXPECT_EQ(log_, std::vector<std::string>{"probe gone"});
  fire_view_signals(view.get(), find.get());
  run_pending();
  EXPECT_EQ(log_, std::vector<std::string>{"probe gone"});
}

// The toolkit destroys a window's children after the window's "destroy" handlers: what the
// view hears in between reaches no part either.
TEST_F(WindowControllerTest, TheViewsSignalsWhileItsWindowIsBeingDestroyedReachNoPart) {
  auto c = make_window();
  WebKitWebView* view = c->view();
  WebKitFindController* find = webkit_web_view_get_find_controller(view);
  connect_signal(c->window(), "destroy", [view, find](GtkWidget*) { fire_view_signals(view, find); });
  gtk_widget_destroy(GTK_WIDGET(c->window()));
  EXPECT_EQ(log_, std::vector<std::string>{});
  c.reset();
  EXPECT_EQ(log_, std::vector<std::string>{"probe gone"});
}

// A part may destroy the window from its own handler (the page agreed to close, the web
// process ended after the user asked to close): the parts after it hear nothing more.
TEST_F(WindowControllerTest, APartThatDestroysTheWindowFromItsHandlerStopsTheRest) {
  auto c = make_window();
  Probe& first = *c->part<Probe>();
  c->add<Probe>(&log_, "second");
  first.on_terminated = [&] { gtk_widget_destroy(GTK_WIDGET(c->window())); };
  g_signal_emit_by_name(c->view(), "web-process-terminated", WEBKIT_WEB_PROCESS_CRASHED);
  EXPECT_TRUE(c->closed());
  c.reset();
  // Recovery reloads the page first, which may report progress.
  std::erase(log_, "probe progress");
  EXPECT_EQ(log_, (std::vector<std::string>{"probe terminated", "second gone", "probe gone"}));
}

TEST_F(WindowControllerTest, TopWidgetsStandInSlotOrderThenInTheOrderTheyCame) {
  auto c = make_window();
  auto named = [](const char* name) {
    GtkWidget* w = gtk_label_new(name);
    gtk_widget_set_name(w, name);
    return w;
  };
  c->add_top_widget(named("notice 1"), TopSlot::notice);
  c->add_top_widget(named("find"), TopSlot::find_bar);
  c->add_top_widget(named("menu"), TopSlot::menu_bar);
  GtkWidget* second = named("notice 2");
  c->add_top_widget(second, TopSlot::notice);
  std::vector<std::string> order;
  GList* children = gtk_container_get_children(GTK_CONTAINER(gtk_widget_get_parent(second)));
  for (GList* l = children; l != nullptr; l = l->next) order.emplace_back(gtk_widget_get_name(GTK_WIDGET(l->data)));
  g_list_free(children);
  EXPECT_EQ(order, (std::vector<std::string>{"menu", "notice 1", "notice 2", "find"}));
  // The rows stand above the page.
  GtkWidget* rows = gtk_widget_get_parent(second);
  GtkWidget* column = gtk_widget_get_parent(rows);
  GList* column_children = gtk_container_get_children(GTK_CONTAINER(column));
  EXPECT_EQ(column_children->data, rows);
  EXPECT_TRUE(gtk_widget_is_ancestor(GTK_WIDGET(c->view()), GTK_WIDGET(column_children->next->data)));
  g_list_free(column_children);
}

// A popup shares its opener's web process; closing it while the opener loads leaves the
// opener's load and parts alone, and the popup's view, held on, reaches nothing of its own.
TEST_F(WindowControllerTest, APopupClosedWhileItsOpenerLoads) {
  auto opener = make_window(nullptr, "opener");
  auto popup = make_window(opener->view(), "popup");
  GObjectPtr<WebKitWebView> popup_view(WEBKIT_WEB_VIEW(g_object_ref(popup->view())));
  GObjectPtr<WebKitFindController> find(
      WEBKIT_FIND_CONTROLLER(g_object_ref(webkit_web_view_get_find_controller(popup_view.get()))));
  webkit_web_view_load_html(popup->view(), "<p>popup</p>", "https://panel.test/popup");
  webkit_web_view_load_html(opener->view(), "<p>opener</p>", "https://panel.test/app");
  ASSERT_TRUE(run_until([&] {
    for (const std::string& line : log_) {
      if (line.starts_with("opener ")) return true;
    }
    return false;
  }));
  // The shell frees a closed window's controller from the loop, as here.
  gtk_widget_destroy(GTK_WIDGET(popup->window()));
  const std::size_t at_close = log_.size();
  g_idle_add(+[](gpointer p) -> gboolean {
    static_cast<std::unique_ptr<WindowController>*>(p)->reset();
    return G_SOURCE_REMOVE;
  }, &popup);
  ASSERT_TRUE(run_until([&] { return std::find(log_.begin(), log_.end(), "opener finished") != log_.end(); }))
      << testing::PrintToString(log_);
  EXPECT_EQ(popup, nullptr);
  EXPECT_EQ(opener->document().url, "https://panel.test/app");
  fire_view_signals(popup_view.get(), find.get());
  run_pending();
  std::vector<std::string> popup_after;
  for (std::size_t i = at_close; i < log_.size(); ++i) {
    if (log_[i].starts_with("popup ")) popup_after.push_back(log_[i]);
  }
  EXPECT_EQ(popup_after, std::vector<std::string>{"popup gone"});
}

}  // namespace
}  // namespace quelt::host
