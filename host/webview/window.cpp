/*
 * Wraps one top-level GTK window holding a WebKit view that loads the configured URL with the
 * bridge script injected. Window::create builds the widgets once a shared_ptr owns the object,
 * since eval relies on shared_from_this. Page messages on the bridge channel, close requests and
 * later page commits reach the application through WindowCallbacks. Scripts from eval are queued
 * onto the main loop and held back until the first load commits. The destroy signal clears the
 * widget pointers, after which eval drops scripts and page_uri answers empty.
 */
#include "window.hpp"

#include <gdk/gdkkeysyms.h>

#include "bridge_script.hpp"
#include "context_menu_rules.hpp"
#include "gobject_ptr.hpp"
#include "main_thread.hpp"
#include "script_dialog.hpp"

namespace zv::webview {
namespace {

// Answers a new pixbuf reference for the caller to release, or null for empty or undecodable data,
// which leaves the window without an icon.
GdkPixbuf* decode_png(std::span<const unsigned char> png) {
  if (png.empty()) return nullptr;
  GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("png", nullptr));
  if (!loader || !gdk_pixbuf_loader_write(loader.get(), png.data(), png.size(), nullptr) ||
      !gdk_pixbuf_loader_close(loader.get(), nullptr)) {
    return nullptr;
  }
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
  // The loader owns the pixbuf it hands out, so it is referenced before the loader is released on
  // return.
  return pixbuf != nullptr ? GDK_PIXBUF(g_object_ref(pixbuf)) : nullptr;
}

MenuAction menu_action_of(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_CUT: return MenuAction::Cut;
    case WEBKIT_CONTEXT_MENU_ACTION_COPY: return MenuAction::Copy;
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE: return MenuAction::Paste;
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL: return MenuAction::SelectAll;
    case WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT: return MenuAction::InspectElement;
    // Any other item of the web view's menu, navigation included, maps to Other, which
    // kept_menu_entries never keeps.
    default: return MenuAction::Other;
  }
}

WebKitContextMenuAction stock_action_of(MenuAction action) {
  switch (action) {
    case MenuAction::Cut: return WEBKIT_CONTEXT_MENU_ACTION_CUT;
    case MenuAction::Copy: return WEBKIT_CONTEXT_MENU_ACTION_COPY;
    case MenuAction::Paste: return WEBKIT_CONTEXT_MENU_ACTION_PASTE;
    case MenuAction::SelectAll: return WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL;
    case MenuAction::InspectElement: return WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT;
    case MenuAction::Other: break;
  }
  // Reached only for Other, which never appears among the kept entries.
  return WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION;
}

}  // namespace

std::shared_ptr<Window> Window::create(const WindowConfig& config, WebKitWebContext* context,
                                       WindowCallbacks callbacks) {
  // Owned by a shared_ptr before build runs, so shared_from_this works in eval as soon as create
  // returns.
  std::shared_ptr<Window> window(new Window(config, std::move(callbacks)));
  window->build(config, context);
  return window;
}

Window::Window(const WindowConfig& config, WindowCallbacks callbacks)
    : label_(config.label), callbacks_(std::move(callbacks)), title_(config.title),
      developer_tools_(config.developer_tools) {}

Window::~Window() = default;

void Window::build(const WindowConfig& config, WebKitWebContext* context) {
  content_manager_ = webkit_user_content_manager_new();
  // Top frame only, at document start, with no allow or block lists, so the bridge exists before
  // any script of every page the view loads.
  WebKitUserScript* bridge = webkit_user_script_new(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_manager_, bridge);
  webkit_user_script_unref(bridge);
  // Configured scripts are added after the bridge and injected the same way.
  for (const auto& source : config.init_scripts) {
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content_manager_, script);
    webkit_user_script_unref(script);
  }
  // The detailed signal fires only for messages on the bridge's channel, the one the page script
  // posts to.
  std::string signal = std::string("script-message-with-reply-received::") + kMessageChannel;
  g_signal_connect(content_manager_, signal.c_str(),
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                  gpointer self) -> gboolean {
                     auto* window = static_cast<Window*>(self);
                     // The page's postMessage promise resolves with whatever is answered through
                     // `reply`, which the bridge parses as JSON. Returning TRUE tells WebKit this
                     // handler takes care of the reply.
                     if (window->callbacks_.on_message) window->callbacks_.on_message(*window, message, reply);
                     return TRUE;
                   }),
                   this);
  // A null world name registers the channel in the default script world, where the bridge script
  // runs.
  webkit_user_content_manager_register_script_message_handler_with_reply(content_manager_, kMessageChannel,
                                                                          nullptr);

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                       content_manager_, nullptr));
  g_object_unref(content_manager_);  // the view holds it now
  if (developer_tools_) {
    // With this setting the web view can offer Inspect Element, which on_context_menu keeps only
    // when developer_tools_ is set.
    g_object_set(webkit_web_view_get_settings(view_), "enable-developer-extras", TRUE, nullptr);
  }
  g_signal_connect(view_, "context-menu",
                   G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                                  gpointer self) -> gboolean {
                     // FALSE lets WebKit show the rewritten menu; TRUE suppresses it when nothing
                     // was kept.
                     return static_cast<Window*>(self)->on_context_menu(menu) ? FALSE : TRUE;
                   }),
                   this);
  g_signal_connect(view_, "script-dialog",
                   G_CALLBACK(+[](WebKitWebView*, WebKitScriptDialog* dialog, gpointer self) -> gboolean {
                     auto* window = static_cast<Window*>(self);
                     show_script_dialog(GTK_WINDOW(window->window_), window->title_, dialog);
                     // TRUE keeps WebKit's own dialog away; show_script_dialog answers the request
                     // later.
                     return TRUE;
                   }),
                   this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                     static_cast<Window*>(self)->on_load_changed(event);
                   }),
                   this);
  // No second window: new-window requests are dropped (links for a new window
  // go to the default application through the bridge's link handling).
  g_signal_connect(view_, "create", G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                     return nullptr;
                   }),
                   nullptr);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), config.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), config.width, config.height);
  GdkGeometry hints{};
  hints.min_width = config.min_width;
  hints.min_height = config.min_height;
  // Only the minimum size is taken from the hints; the other fields stay zero and are ignored by
  // the mask.
  gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(GTK_WINDOW(window_), config.resizable);
  if (GdkPixbuf* icon = decode_png(config.icon_png)) {
    gtk_window_set_icon(GTK_WINDOW(window_), icon);
    g_object_unref(icon);
  }
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  // Returning TRUE consumes the reload keys so the page does not receive them; every other key
  // goes on as usual.
  g_signal_connect(window_, "key-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventKey* event, gpointer self) -> gboolean {
                     return static_cast<Window*>(self)->on_key_press(event) ? TRUE : FALSE;
                   }),
                   this);

  g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                     auto* window = static_cast<Window*>(self);
                     // The application only hears of the close and cannot veto it here; the
                     // destroy signal follows.
                     if (window->callbacks_.on_event) window->callbacks_.on_event(*window, WindowEvent::CloseRequested);
                     return FALSE;  // the close goes ahead
                   }),
                   this);
  g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                     static_cast<Window*>(self)->on_destroyed();
                   }),
                   this);

  // Loading starts before the window is shown; scripts passed to eval in the meantime wait for the
  // first commit.
  webkit_web_view_load_uri(view_, config.url.c_str());
  gtk_widget_show_all(window_);
}

void Window::eval(std::string script) {
  // The captured shared_ptr keeps the window alive until the task runs, so eval may be called from
  // any thread and the view is touched only on the main loop.
  run_on_main([self = shared_from_this(), script = std::move(script)]() mutable {
    self->eval_now_or_later(std::move(script));
  });
}

void Window::eval_now_or_later(std::string script) {
  // After destruction, scripts are dropped.
  if (view_ == nullptr) return;
  // Before the first commit there is no page to run in; held scripts run in their original order
  // once it commits.
  if (!first_load_committed_) {
    held_back_.push_back(std::move(script));
    return;
  }
  // Errors of the script are the page's business; nothing waits for a result.
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

std::string Window::page_uri() const {
  const char* uri = view_ != nullptr ? webkit_web_view_get_uri(view_) : nullptr;
  return uri != nullptr ? uri : "";
}

void Window::on_load_changed(WebKitLoadEvent event) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  // Later commits, such as a reload through F5, are reported to the application; the first commit
  // is never reported as PageCommitted.
  if (first_load_committed_) {
    if (callbacks_.on_event) callbacks_.on_event(*this, WindowEvent::PageCommitted);
    return;
  }
  first_load_committed_ = true;
  // Moved out before replaying, then cleared because a moved-from vector is left in an unspecified
  // state. The replay goes through eval_now_or_later, which now runs each script at once.
  auto scripts = std::move(held_back_);
  held_back_.clear();
  for (auto& script : scripts) eval_now_or_later(std::move(script));
}

// F5 and Ctrl+R reload the page as a whole; the page finds the backend again
// through the bridge.
bool Window::on_key_press(GdkEventKey* event) {
  // Masking drops lock keys such as Num Lock from the state, so they do not block the shortcut.
  const guint modifiers = event->state & gtk_accelerator_get_default_mod_mask();
  const bool reload = (event->keyval == GDK_KEY_F5 && modifiers == 0) ||
                      ((event->keyval == GDK_KEY_r || event->keyval == GDK_KEY_R) && modifiers == GDK_CONTROL_MASK);
  if (!reload || view_ == nullptr) return false;
  webkit_web_view_reload(view_);
  return true;
}

// Keeps the editing entries the web view offers, relabelled in German; drops
// navigation and everything else. Answers false when no menu should open.
bool Window::on_context_menu(WebKitContextMenu* menu) {
  std::vector<MenuAction> offered;
  // Enabled state of each offered action, read before the menu is emptied.
  std::vector<std::pair<MenuAction, bool>> enabled;
  for (GList* item = webkit_context_menu_get_items(menu); item != nullptr; item = item->next) {
    auto* entry = static_cast<WebKitContextMenuItem*>(item->data);
    MenuAction action = menu_action_of(webkit_context_menu_item_get_stock_action(entry));
    GAction* gaction = webkit_context_menu_item_get_gaction(entry);
    offered.push_back(action);
    // Items without a GAction count as enabled.
    enabled.emplace_back(action, gaction == nullptr || g_action_get_enabled(gaction));
  }
  auto kept = kept_menu_entries(offered, developer_tools_);
  // Emptied in every case; with nothing kept, the caller suppresses the empty menu.
  webkit_context_menu_remove_all(menu);
  if (kept.empty()) return false;
  for (const auto& entry : kept) {
    // The separator is appended as its own item, just before the entry that asks for it.
    if (entry.separator_before) webkit_context_menu_append(menu, webkit_context_menu_item_new_separator());
    std::string label(entry.label);
    WebKitContextMenuItem* item =
        webkit_context_menu_item_new_from_stock_action_with_label(stock_action_of(entry.action), label.c_str());
    // Cut on a field without a selection stays greyed out, as the web view had it.
    GAction* gaction = webkit_context_menu_item_get_gaction(item);
    for (const auto& [action, on] : enabled) {
      // Only simple actions can be disabled this way; any other action keeps its default state.
      if (action == entry.action && !on && gaction != nullptr && G_IS_SIMPLE_ACTION(gaction)) {
        g_simple_action_set_enabled(G_SIMPLE_ACTION(gaction), FALSE);
      }
    }
    webkit_context_menu_append(menu, item);
  }
  return true;
}

void Window::on_destroyed() {
  auto keep_alive = shared_from_this();  // the listener may drop the app's reference
  // Disconnected first, so no handler reaches this window through these objects while the widgets
  // go away.
  g_signal_handlers_disconnect_by_data(content_manager_, this);
  g_signal_handlers_disconnect_by_data(view_, this);
  // With the pointers nulled, eval drops scripts and page_uri answers empty from now on.
  view_ = nullptr;
  content_manager_ = nullptr;
  window_ = nullptr;
  held_back_.clear();
  // Reported last, once the window is cleared; keep_alive holds the object until this call
  // returns.
  if (callbacks_.on_event) callbacks_.on_event(*this, WindowEvent::Destroyed);
}

}  // namespace zv::webview
