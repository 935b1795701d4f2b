#include "startup.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <iostream>
#include <mutex>
#include <thread>

#include "backend_supervisor.hpp"
#include "config.hpp"
#include "downloads.hpp"
#include "logging.hpp"
#include "page_scripts.hpp"
#include "update/update_commands.hpp"
#include "web_content.hpp"
#include "webview/main_thread.hpp"

namespace zv {
namespace {

using nlohmann::json;

std::mutex backend_url_mutex;
std::optional<std::string> backend_url_slot;

void set_backend_url(const std::string& url) {
  std::lock_guard lock(backend_url_mutex);
  backend_url_slot = url;
}

// Whether the backend can be reached: a page that loads while it (re)starts
// learns its address only once it answers, and a page that loads after it
// failed for good shows the error page again.
class BackendState {
 public:
  void starting() { set(State::Starting, {}); }
  void ready() { set(State::Ready, {}); }
  void failed(std::string reason) { set(State::Failed, std::move(reason)); }

  std::optional<std::string> failure() const {
    std::lock_guard lock(mutex_);
    return state_ == State::Failed ? std::optional(reason_) : std::nullopt;
  }

  // Waits while the backend starts; the failure reason, or nothing once it is ready.
  std::optional<std::string> wait_until_settled(std::chrono::seconds limit) const {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, limit, [&] { return state_ != State::Starting; })) {
      return std::string("Backend antwortet nicht (Timeout)");
    }
    return state_ == State::Failed ? std::optional(reason_) : std::nullopt;
  }

 private:
  enum class State { Starting, Ready, Failed };
  void set(State state, std::string reason) {
    {
      std::lock_guard lock(mutex_);
      state_ = state;
      reason_ = std::move(reason);
    }
    changed_.notify_all();
  }

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  State state_ = State::Starting;
  std::string reason_;
};

BackendState backend_state;

void register_commands(webview::App& app) {
  // On a worker: the answer waits while a crashed backend comes up again.
  app.add_command(
      "get_backend_url",
      [](const json&) -> webview::CommandResult {
        if (auto failure = backend_state.wait_until_settled(std::chrono::seconds(20))) return fail(*failure);
        auto url = current_backend_url();
        return url ? nlohmann::ordered_json(*url) : nlohmann::ordered_json(nullptr);
      },
      webview::Dispatch::Worker);
  update::register_update_commands(app);
  register_downloads(app);
}

void show_error_page(webview::App& app, const std::string& reason) {
  if (auto window = app.window(config::main_window)) window->eval(error_page_script(reason));
}

std::optional<webview::Content> serve_embedded_content(std::string_view path) {
  auto document = web_content::serve(path);
  if (!document) return std::nullopt;
  return webview::Content{std::move(document->bytes), std::move(document->content_type)};
}

// Main thread, once the backend answers or has failed.
void backend_settled(webview::App& app, const std::string& backend_url, const Result<void>& started) {
  if (!started) {
    host_log()->error("Backend-Start fehlgeschlagen: {}", started.error());
    backend_state.failed(started.error());
    show_error_page(app, started.error());
    return;
  }
  backend_state.ready();
  supervise_backend({
      .restarting = [] { backend_state.starting(); },
      .restarted =
          [&app] {
            backend_state.ready();
            // The page's session ended with the old process; it checks and goes to the login.
            app.emit("backend-restarted", json::object());
          },
      .gave_up =
          [&app](const std::string& reason) {
            backend_state.failed(reason);
            show_error_page(app, reason);
          },
  });
  auto window = app.window(config::main_window);
  if (!window) return;
  // Held back by the window until its first page load has committed.
  window->eval(backend_url_script(backend_url));
  std::thread([window, backend_url] {
    std::this_thread::sleep_for(std::chrono::seconds(2));
    window->eval(fallback_check_script(backend_url));
  }).detach();
}

// Runs on the main thread before the event loop, once the window exists. The
// backend's health is awaited on a worker, so the window loads its page meanwhile
// and a page that asks for the backend early gets it once it answers.
void start_up(webview::App& app, const std::string& backend_url, uint16_t port, const Result<void>& launched) {
  if (!launched) {
    backend_settled(app, backend_url, launched);
    return;
  }
  std::thread([&app, backend_url, port] {
    auto ready = await_backend(port);
    webview::run_on_main([&app, backend_url, ready] { backend_settled(app, backend_url, ready); });
  }).detach();
}

}  // namespace

std::string make_backend_url(uint16_t port) { return "http://127.0.0.1:" + std::to_string(port); }

Result<uint16_t> reserve_loopback_port() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(std::strerror(errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  Result<uint16_t> result = fail("");
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    result = fail(std::strerror(errno));
  } else {
    result = ntohs(address.sin_port);
  }
  close(fd);  // the port stays free until the backend binds it
  return result;
}

std::optional<std::string> current_backend_url() {
  std::lock_guard lock(backend_url_mutex);
  return backend_url_slot;
}

int run_host(int argc, char** argv, std::function<void(webview::App&)> extend) {
  init_logging();

  auto port = reserve_loopback_port();
  if (!port) {
    std::cerr << "kein freier Port verfuegbar: " << port.error() << std::endl;
    return 1;
  }
  const std::string backend_url = make_backend_url(port.value());
  set_backend_url(backend_url);
  // The backend starts before GTK and the window: its start takes longest, and the
  // web view's processes come up beside it instead of ahead of it.
  const Result<void> launched = launch_backend(port.value());

  webview::App app(config::app_config());
  app.set_content_handler(serve_embedded_content);
  register_commands(app);
  if (extend) extend(app);
  app.on_setup([backend_url, port = port.value(), launched](webview::App& a) {
    start_up(a, backend_url, port, launched);
  });
  app.on_window_event([&app](webview::WindowHandle& window, webview::WindowEvent event) {
    if (event == webview::WindowEvent::CloseRequested) stop_backend();
    // A reload must not hide that the backend is gone for good.
    if (event == webview::WindowEvent::PageCommitted && window.label() == config::main_window) {
      if (auto failure = backend_state.failure()) window.eval(error_page_script(*failure));
    }
  });
  // A restart or a termination signal must not leave the backend behind either.
  app.on_exit([] { stop_backend(); });

  auto ran = app.run(argc, argv);
  if (!ran) {
    stop_backend();  // the window never came up; nothing else would end the backend
    std::cerr << "Die Anwendung konnte nicht ausgeführt werden: " << ran.error() << std::endl;
    return 1;
  }
  return 0;
}

}  // namespace zv
