#include "window.hpp"

#include "bridge_script.hpp"
#include "gobject_ptr.hpp"
#include "main_thread.hpp"

namespace zv::webview {
namespace {

GdkPixbuf* decode_png(std::span<const unsigned char> png) {
  if (png.empty()) return nullptr;
  GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("png", nullptr));
  if (!loader || !gdk_pixbuf_loader_write(loader.get(), png.data(), png.size(), nullptr) ||
      !gdk_pixbuf_loader_close(loader.get(), nullptr)) {
    return nullptr;
  }
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
  return pixbuf != nullptr ? GDK_PIXBUF(g_object_ref(pixbuf)) : nullptr;
}

}  // namespace

std::shared_ptr<Window> Window::create(const WindowConfig& config, WebKitWebContext* context,
                                       WindowCallbacks callbacks) {
  std::shared_ptr<Window> window(new Window(config, std::move(callbacks)));
  window->build(config, context);
  return window;
}

Window::Window(const WindowConfig& config, WindowCallbacks callbacks)
    : label_(config.label), callbacks_(std::move(callbacks)) {}

Window::~Window() = default;

void Window::build(const WindowConfig& config, WebKitWebContext* context) {
  content_manager_ = webkit_user_content_manager_new();
  WebKitUserScript* bridge = webkit_user_script_new(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_manager_, bridge);
  webkit_user_script_unref(bridge);
  std::string signal = std::string("script-message-with-reply-received::") + kMessageChannel;
  g_signal_connect(content_manager_, signal.c_str(),
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                  gpointer self) -> gboolean {
                     auto* window = static_cast<Window*>(self);
                     if (window->callbacks_.on_message) window->callbacks_.on_message(*window, message, reply);
                     return TRUE;
                   }),
                   this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content_manager_, kMessageChannel,
                                                                          nullptr);

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                       content_manager_, nullptr));
  g_object_unref(content_manager_);  // the view holds it now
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
  gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(GTK_WINDOW(window_), config.resizable);
  if (GdkPixbuf* icon = decode_png(config.icon_png)) {
    gtk_window_set_icon(GTK_WINDOW(window_), icon);
    g_object_unref(icon);
  }
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));

  g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                     auto* window = static_cast<Window*>(self);
                     if (window->callbacks_.on_event) window->callbacks_.on_event(*window, WindowEvent::CloseRequested);
                     return FALSE;  // the close goes ahead
                   }),
                   this);
  g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                     static_cast<Window*>(self)->on_destroyed();
                   }),
                   this);

  webkit_web_view_load_uri(view_, config.url.c_str());
  gtk_widget_show_all(window_);
}

void Window::eval(std::string script) {
  run_on_main([self = shared_from_this(), script = std::move(script)]() mutable {
    self->eval_now_or_later(std::move(script));
  });
}

void Window::eval_now_or_later(std::string script) {
  if (view_ == nullptr) return;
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
  if (event != WEBKIT_LOAD_COMMITTED || first_load_committed_) return;
  first_load_committed_ = true;
  auto scripts = std::move(held_back_);
  held_back_.clear();
  for (auto& script : scripts) eval_now_or_later(std::move(script));
}

void Window::on_destroyed() {
  auto keep_alive = shared_from_this();  // the listener may drop the app's reference
  g_signal_handlers_disconnect_by_data(content_manager_, this);
  g_signal_handlers_disconnect_by_data(view_, this);
  view_ = nullptr;
  content_manager_ = nullptr;
  window_ = nullptr;
  held_back_.clear();
  if (callbacks_.on_event) callbacks_.on_event(*this, WindowEvent::Destroyed);
}

}  // namespace zv::webview
