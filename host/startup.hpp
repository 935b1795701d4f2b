#pragma once
// The host's process entry: logging, the backend's port, the application with
// its commands, start-up hook and window-event listener, and the event loop.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "webview/app.hpp"

namespace zv {

// "http://127.0.0.1:<port>"
std::string make_backend_url(uint16_t port);

// Binds 127.0.0.1:0 to learn a free port and closes the listener again.
Result<uint16_t> reserve_loopback_port();

// What get_backend_url answers: the backend URL once it is known.
std::optional<std::string> current_backend_url();

// Runs the desktop application on the embedded web content and returns the
// process exit code. `extend` may add commands before the window is built.
int run_host(int argc, char** argv, std::function<void(webview::App&)> extend = nullptr);

}  // namespace zv
