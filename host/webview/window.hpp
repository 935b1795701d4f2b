#pragma once
// One top-level window with its web view: creation from configuration, the
// held-back script queue and the bridge's message channel.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "app.hpp"

namespace zv::webview {

class Window;

struct WindowCallbacks {
  std::function<void(Window&, WindowEvent)> on_event;
  // A bridge message; the callee answers `reply` now or later.
  std::function<void(Window&, JSCValue* message, WebKitScriptMessageReply* reply)> on_message;
};

class Window final : public WindowHandle, public std::enable_shared_from_this<Window> {
 public:
  static std::shared_ptr<Window> create(const WindowConfig& config, WebKitWebContext* context,
                                        WindowCallbacks callbacks);
  ~Window() override;

  const std::string& label() const override { return label_; }
  void eval(std::string script) override;  // any thread

  // Main thread only.
  void eval_now_or_later(std::string script);
  bool is_open() const { return view_ != nullptr; }
  std::string page_uri() const;
  bool shows(WebKitWebView* view) const { return view != nullptr && view == view_; }

 private:
  Window(const WindowConfig& config, WindowCallbacks callbacks);
  void build(const WindowConfig& config, WebKitWebContext* context);
  void on_load_changed(WebKitLoadEvent event);
  void on_destroyed();
  bool on_key_press(GdkEventKey* event);
  bool on_context_menu(WebKitContextMenu* menu);

  std::string title_;
  bool developer_tools_ = false;

  std::string label_;
  WindowCallbacks callbacks_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* content_manager_ = nullptr;
  bool first_load_committed_ = false;
  std::vector<std::string> held_back_;
};

}  // namespace zv::webview
