/*
 * Runs a GTK/WebKit application. App::run creates the web context, registers the content scheme
 * and the download watcher, opens one Window per configured entry and installs signal handlers. It
 * then calls the setup hook and enters the GTK loop. Pages send JSON messages of the form {cmd,
 * args}. Impl::handle_message checks the window and the page scheme, looks up the command, and
 * runs it inline or on a detached thread. The answer goes back through PendingReply on the main
 * thread. emit pushes events to every window's bridge, and restart re-executes the binary after
 * running the exit hooks.
 */
#include "app.hpp"

#include <glib-unix.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <thread>

#include "../script_escape.hpp"
#include "bridge_script.hpp"
#include "downloads.hpp"
#include "gobject_ptr.hpp"
#include "main_thread.hpp"
#include "shell_open.hpp"
#include "web_context.hpp"
#include "window.hpp"

namespace zv::webview {
namespace {

using json = nlohmann::json;

// A bridge call waiting for its answer; keeps the JavaScript context alive
// for commands that answer later from a worker.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
  ~PendingReply() {
    webkit_script_message_reply_unref(reply_);
    g_object_unref(context_);
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  void answer(const CommandResult& result) {
    using ordered = nlohmann::ordered_json;
    // The page receives text, not an object: {"ok", "value"} or {"ok", "error"}, with the keys in
    // that order.
    ordered envelope = result.ok() ? ordered{{"ok", true}, {"value", result.value()}}
                                   : ordered{{"ok", false}, {"error", result.error()}};
    // error_handler_t::replace substitutes invalid UTF-8 instead of throwing, so a bad byte in a
    // result does not abort the reply.
    std::string text = envelope.dump(-1, ' ', false, ordered::error_handler_t::replace);
    GObjectPtr<JSCValue> value(jsc_value_new_string(context_, text.c_str()));
    webkit_script_message_reply_return_value(reply_, value.get());
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

// Any exception from a handler becomes a failed result, so it ends neither the main loop nor a
// detached worker thread.
CommandResult run_guarded(const CommandHandler& handler, const json& args) {
  try {
    return handler(args);
  } catch (const std::exception& error) {
    return zv::fail(std::string("Interner Fehler: ") + error.what());
  } catch (...) {
    return zv::fail("Interner Fehler");
  }
}

std::string scheme_of(const std::string& uri) {
  const char* scheme = g_uri_peek_scheme(uri.c_str());
  return scheme != nullptr ? scheme : "";
}

std::string executable_path() {
  char buffer[PATH_MAX];
  // readlink writes no terminator, so the returned length bounds the string. A failure yields "",
  // and restart then skips execv.
  ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (length <= 0) return {};
  return std::string(buffer, static_cast<size_t>(length));
}

}  // namespace

struct App::Impl {
  struct Command {
    CommandHandler handler;
    Dispatch where;
  };

  AppConfig config;
  ContentHandler content_handler;
  std::map<std::string, Command, std::less<>> commands;
  std::function<void(App&)> setup_hook;
  std::function<void(WindowHandle&, WindowEvent)> window_listener;
  std::vector<std::function<void()>> exit_hooks;
  DownloadHandler download_handler;
  std::vector<std::shared_ptr<Window>> windows;
  std::vector<std::string> argv;
  std::string exe;
  WebKitWebContext* context = nullptr;
  bool exiting = false;

  void run_exit_hooks() {
    // The exiting flag makes the hooks run at most once, even when a signal arrives after
    // restart() has already run them.
    if (exiting) return;
    exiting = true;
    for (auto& hook : exit_hooks) hook();
  }

  bool may_call_commands(Window& window) const {
    bool allowed_window = std::find(config.command_windows.begin(), config.command_windows.end(),
                                    window.label()) != config.command_windows.end();
    // A page the window navigated to elsewhere never reaches the host's commands.
    return allowed_window && scheme_of(window.page_uri()) == config.content_scheme;
  }

  void handle_message(Window& window, JSCValue* message, WebKitScriptMessageReply* reply) {
    // The reply is wrapped first, so every early return below still answers the page.
    auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(message));
    json request = json::object();
    if (jsc_value_is_string(message)) {
      GCharPtr text(jsc_value_to_string(message));
      // Non-throwing parse: malformed text yields a discarded value, which fails the is_object
      // check below. A message that is not a string stays an empty object without "cmd".
      request = json::parse(text.get(), nullptr, false);
    }
    if (!request.is_object() || !request.contains("cmd") || !request["cmd"].is_string()) {
      pending->answer(zv::fail("Ungültige Anfrage an die Desktop-App"));
      return;
    }
    std::string name = request["cmd"];
    // A missing "args" becomes an empty object; a present one of any JSON type is passed on
    // unchanged.
    json args = request.value("args", json::object());

    // Permission is checked before the name lookup, so a refused page gets the same refusal for
    // known and unknown names.
    if (!may_call_commands(window)) {
      pending->answer(zv::fail("Befehl " + name + " ist für diese Seite nicht erlaubt"));
      return;
    }
    auto found = commands.find(name);
    if (found == commands.end()) {
      pending->answer(zv::fail("Unbekannter Befehl: " + name));
      return;
    }
    const Command& command = found->second;
    if (command.where == Dispatch::MainThread) {
      pending->answer(run_guarded(command.handler, args));
      return;
    }
    // The reply is released on the main thread only: WebKit objects are not thread-safe.
    std::thread([handler = command.handler, args = std::move(args), pending = std::move(pending)]() mutable {
      auto result = std::make_shared<CommandResult>(run_guarded(handler, args));
      run_on_main([pending = std::move(pending), result] { pending->answer(*result); });
    }).detach();
  }

  void handle_window_event(Window& window, WindowEvent event) {
    if (window_listener) window_listener(window, event);
    if (event != WindowEvent::Destroyed) return;
    // A window is removed from windows only on Destroyed; when the last one is gone the GTK loop
    // quits and run returns.
    std::erase_if(windows, [&](const auto& w) { return w.get() == &window; });
    if (windows.empty()) gtk_main_quit();
  }
};

App::App(AppConfig config) : impl_(std::make_unique<Impl>()) {
  impl_->config = std::move(config);
  // Every App gets a shell-open command. It needs a string "path" and answers null on success. A
  // later add_command with the same name replaces it.
  add_command(kShellOpenCommand, [](const json& args) -> CommandResult {
    if (!args.is_object() || !args.contains("path") || !args["path"].is_string()) {
      return zv::fail("Kein Link zum Öffnen angegeben");
    }
    auto opened = open_in_default_app(args["path"].get<std::string>());
    if (!opened) return zv::fail(opened.error());
    return nlohmann::ordered_json(nullptr);
  });
}

App::~App() {
  if (impl_->context != nullptr) g_object_unref(impl_->context);
}

void App::set_content_handler(ContentHandler handler) { impl_->content_handler = std::move(handler); }

void App::add_command(std::string name, CommandHandler handler, Dispatch where) {
  // Assigning through operator[] replaces an earlier command of the same name.
  impl_->commands[std::move(name)] = Impl::Command{std::move(handler), where};
}

void App::on_setup(std::function<void(App&)> hook) { impl_->setup_hook = std::move(hook); }

void App::on_window_event(std::function<void(WindowHandle&, WindowEvent)> listener) {
  impl_->window_listener = std::move(listener);
}

void App::add_init_script(std::string script) {
  // Scripts are appended to the stored window configs, so they reach only windows that run creates
  // after this call.
  for (auto& window : impl_->config.windows) window.init_scripts.push_back(script);
}

void App::on_download(DownloadHandler handler) { impl_->download_handler = std::move(handler); }

void App::on_exit(std::function<void()> hook) { impl_->exit_hooks.push_back(std::move(hook)); }

void App::emit(const std::string& event, const nlohmann::json& payload) {
  // The event name is escaped as a JS string and the payload dumped as JSON. The && guard makes
  // the call do nothing on pages without the bridge.
  std::string script = "window.__ZV_BRIDGE__ && window.__ZV_BRIDGE__.__dispatch(" + js_string(event) + ", " +
                       payload.dump(-1, ' ', false, json::error_handler_t::replace) + ");";
  // Queued for the main thread because windows is only touched there; each window's
  // eval_now_or_later decides whether to hold the script back.
  run_on_main([impl = impl_.get(), script = std::move(script)] {
    for (auto& window : impl->windows) window->eval_now_or_later(script);
  });
}

std::shared_ptr<WindowHandle> App::window(std::string_view label) {
  for (auto& window : impl_->windows) {
    // A window still listed but no longer open is skipped, so the caller gets nullptr instead of a
    // closing window.
    if (window->label() == label && window->is_open()) return window;
  }
  return nullptr;
}

zv::Result<void> App::run(int argc, char** argv) {
  // Copied before gtk_init_check removes GTK's own options from argv, so restart reuses the full
  // original command line.
  impl_->argv.assign(argv, argv + argc);
  impl_->exe = executable_path();
  if (!gtk_init_check(&argc, &argv)) return zv::fail("GTK konnte nicht gestartet werden (keine Anzeige verfügbar)");
  g_set_application_name(impl_->config.name.c_str());

  impl_->context = create_web_context(impl_->config);
  // The scheme handler and the download watcher keep pointers into Impl, which stays at one
  // address for the App's lifetime.
  serve_scheme(impl_->context, impl_->config.content_scheme, &impl_->content_handler);
  // The predicate limits download handling to web views shown by this App's windows.
  watch_downloads(impl_->context, &impl_->download_handler, [impl = impl_.get()](WebKitWebView* view) {
    return std::any_of(impl->windows.begin(), impl->windows.end(), [view](const auto& w) { return w->shows(view); });
  });

  WindowCallbacks callbacks{
      [impl = impl_.get()](Window& w, WindowEvent e) { impl->handle_window_event(w, e); },
      [impl = impl_.get()](Window& w, JSCValue* m, WebKitScriptMessageReply* r) { impl->handle_message(w, m, r); }};
  for (const auto& window_config : impl_->config.windows) {
    impl_->windows.push_back(Window::create(window_config, impl_->context, callbacks));
  }
  if (impl_->windows.empty()) return zv::fail("Keine Fenster konfiguriert");

  // A termination signal ends the loop through the same exit path as a restart.
  for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
    // Returning G_SOURCE_REMOVE drops each signal's handler after its first delivery.
    g_unix_signal_add(
        signal_number,
        [](gpointer data) -> gboolean {
          static_cast<Impl*>(data)->run_exit_hooks();
          gtk_main_quit();
          return G_SOURCE_REMOVE;
        },
        impl_.get());
  }

  if (impl_->setup_hook) impl_->setup_hook(*this);
  // If the setup hook closed every window, the loop is not entered, since it could then only end
  // through a signal.
  if (!impl_->windows.empty()) gtk_main();
  return zv::ok();
}

void App::restart() {
  // The exit hooks must run first: a successful execv replaces the process image, and no code
  // after it runs.
  impl_->run_exit_hooks();
  std::vector<char*> argv;
  for (auto& arg : impl_->argv) argv.push_back(arg.data());
  argv.push_back(nullptr);
  if (!impl_->exe.empty() && !argv.empty()) execv(impl_->exe.c_str(), argv.data());
  std::cerr << "Neustart fehlgeschlagen: " << std::strerror(errno) << std::endl;
  // _Exit ends the process without running static destructors or atexit handlers.
  std::_Exit(1);
}

}  // namespace zv::webview
