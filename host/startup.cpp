#include "startup.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <iostream>
#include <mutex>
#include <thread>

#include "backend_supervisor.hpp"
#include "config.hpp"
#include "logging.hpp"
#include "page_scripts.hpp"
#include "update/update_commands.hpp"
#include "web_content.hpp"

namespace zv {
namespace {

using nlohmann::json;

std::mutex backend_url_mutex;
std::optional<std::string> backend_url_slot;

void set_backend_url(const std::string& url) {
  std::lock_guard lock(backend_url_mutex);
  backend_url_slot = url;
}

void register_commands(webview::App& app) {
  app.add_command("get_backend_url", [](const json&) -> webview::CommandResult {
    auto url = current_backend_url();
    return url ? nlohmann::ordered_json(*url) : nlohmann::ordered_json(nullptr);
  });
  update::register_update_commands(app);
}

std::optional<webview::Content> serve_embedded_content(std::string_view path) {
  auto document = web_content::serve(path);
  if (!document) return std::nullopt;
  return webview::Content{std::move(document->bytes), std::move(document->content_type)};
}

// Runs on the main thread before the event loop; the window waits meanwhile.
void start_up(webview::App& app, const std::string& backend_url, uint16_t port) {
  auto started = start_backend(port);
  if (!started) {
    host_log()->error("Backend-Start fehlgeschlagen: {}", started.error());
    if (auto window = app.window(config::main_window)) window->eval(error_page_script(started.error()));
    return;
  }
  auto window = app.window(config::main_window);
  if (!window) return;
  // Held back by the window until its first page load has committed.
  window->eval(backend_url_script(backend_url));
  std::thread([window, backend_url] {
    std::this_thread::sleep_for(std::chrono::seconds(2));
    window->eval(fallback_check_script(backend_url));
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

  webview::App app(config::app_config());
  app.set_content_handler(serve_embedded_content);
  register_commands(app);
  if (extend) extend(app);
  app.on_setup([backend_url, port = port.value()](webview::App& a) { start_up(a, backend_url, port); });
  app.on_window_event([](webview::WindowHandle&, webview::WindowEvent event) {
    if (event == webview::WindowEvent::CloseRequested) stop_backend();
  });
  // A restart or a termination signal must not leave the backend behind either.
  app.on_exit([] { stop_backend(); });

  auto ran = app.run(argc, argv);
  if (!ran) {
    std::cerr << "Die Anwendung konnte nicht ausgeführt werden: " << ran.error() << std::endl;
    return 1;
  }
  return 0;
}

}  // namespace zv
