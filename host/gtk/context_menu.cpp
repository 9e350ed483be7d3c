/*
 * Edits the engine's proposed context menu in place before it is shown. The signal handler removes
 * the refused stock actions, swaps the stock link item for one that runs follow_link, then tidies
 * the separators, which comes last because the removals are what strand them. Its return value is
 * true for an empty menu, which tells the engine to show none.
 */
#include "host/gtk/context_menu.hpp"

#include "host/gtk/window_behaviour.hpp"
#include "i18n/i18n.hpp"

#include <string>
#include <vector>

namespace quelt::host {

namespace {

bool refused(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK:
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK:
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK:
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK:
    case WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT:
      return true;
    default:
      // Unlisted actions stay, separators and custom items included.
      return false;
  }
}

// "Open Link" as the shell's own item: the link is followed as a click on it would be.
WebKitContextMenuItem* open_link_item(WebKitWebView* view, const std::string& url) {
  GObjectPtr<GSimpleAction> action(g_simple_action_new("open-link", nullptr));
  // The handler holds its own view reference and URL copy, since it runs only when the item is
  // chosen, after the menu signal has returned.
  connect_signal(action.get(), "activate", [view = GObjectPtr<WebKitWebView>(WEBKIT_WEB_VIEW(g_object_ref(view))),
                                            url](GSimpleAction*, GVariant*) { follow_link(view.get(), url); });
  return webkit_context_menu_item_new_from_gaction(G_ACTION(action.get()), _("_Open Link"), nullptr);
}

// Removes the separators that no longer separate anything: at either end, and all but one
// of each run.
void tidy_separators(WebKitContextMenu* menu) {
  // Collected first and removed after the walk, because a removal changes the list being walked.
  // From separator, A, separator, separator, B, separator, the first, third and last separators
  // go, leaving A, separator, B.
  std::vector<WebKitContextMenuItem*> drop;
  bool after_item = false;
  WebKitContextMenuItem* pending = nullptr;
  for (GList* l = webkit_context_menu_get_items(menu); l != nullptr; l = l->next) {
    auto* item = static_cast<WebKitContextMenuItem*>(l->data);
    if (!webkit_context_menu_item_is_separator(item)) {
      after_item = true;
      pending = nullptr;
    } else if (!after_item || pending != nullptr) {
      drop.push_back(item);
    } else {
      pending = item;
    }
  }
  if (pending != nullptr) drop.push_back(pending);
  for (WebKitContextMenuItem* item : drop) webkit_context_menu_remove(menu, item);
}

// Returns whether nothing is left to show.
bool offer_what_works(WebKitWebView* view, WebKitContextMenu* menu, WebKitHitTestResult* hit) {
  const char* link = webkit_hit_test_result_context_is_link(hit) ? webkit_hit_test_result_get_link_uri(hit) : nullptr;
  std::vector<WebKitContextMenuItem*> items;
  for (GList* l = webkit_context_menu_get_items(menu); l != nullptr; l = l->next) {
    items.push_back(static_cast<WebKitContextMenuItem*>(l->data));
  }
  // position is the item's index in the menu as edited so far, so a refused item does not advance
  // it. With a refused item at 0 and the link item at 1, the new item goes in at 0, the old one
  // moves to 1 and is removed, and position becomes 1.
  for (guint position = 0; WebKitContextMenuItem* item : items) {
    const WebKitContextMenuAction action = webkit_context_menu_item_get_stock_action(item);
    if (refused(action)) {
      webkit_context_menu_remove(menu, item);
      continue;
    }
    if (action == WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK && link != nullptr) {
      webkit_context_menu_insert(menu, open_link_item(view, link), static_cast<gint>(position));
      webkit_context_menu_remove(menu, item);
    }
    ++position;
  }
  tidy_separators(menu);
  return webkit_context_menu_get_n_items(menu) == 0;
}

}  // namespace

void attach_context_menu(WindowController& window) {
  window.connect(window.view(), "context-menu",
                 [](WebKitWebView* view, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit) -> gboolean {
                   return offer_what_works(view, menu, hit);
                 });
}

}  // namespace quelt::host
