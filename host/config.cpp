/*
 * Builds the web-view configuration for the single main window and the app's identity from the
 * constants in config.hpp and the build settings.
 */
#include "config.hpp"

#include <cstdlib>
#include <string>

#include "build_settings.hpp"

namespace zv::config {

std::string_view identifier() { return build_settings::identifier; }
std::string_view authors() { return build_settings::authors; }

bool developer_mode() {
  const char* value = std::getenv("ZV_DEVELOPER");
  // Only exactly "1" turns developer mode on; values such as "true" or "yes" leave it off.
  return value != nullptr && std::string_view(value) == "1";
}

webview::AppConfig app_config() {
  webview::WindowConfig window;
  window.label = main_window;
  window.title = product_name;
  window.url = std::string(content_origin) + "/";  // the root, which resolves to index.html
  window.width = 1400;
  window.height = 900;
  window.min_width = 1024;
  window.min_height = 700;
  window.resizable = true;
  window.icon_png = app_icon_png();
  window.developer_tools = developer_mode();

  webview::AppConfig app;
  app.name = product_name;
  app.version = version;
  app.identifier = identifier();
  app.content_scheme = content_scheme;
  app.windows = {window};
  // The main window's label is the only entry in command_windows.
  app.command_windows = {std::string(main_window)};
  return app;
}

}  // namespace zv::config
