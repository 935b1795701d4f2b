/*
 * Passes URLs and local paths to GIO's default-application launcher. URLs are first checked
 * against a scheme allow-list, and GLib errors are turned into German messages.
 */
#include "shell_open.hpp"

#include <gio/gio.h>

#include "gobject_ptr.hpp"

namespace zv::webview {

bool is_openable_url(std::string_view url) {
  for (unsigned char c : url) {
    // Rejects space, control characters and DEL; bytes from 0x80 up, as in UTF-8 text, pass.
    if (c <= 0x20 || c == 0x7f) return false;  // no whitespace or control characters
  }
  for (std::string_view prefix : {"http://", "https://", "mailto:", "tel:"}) {
    if (url.size() > prefix.size() && url.starts_with(prefix)) return true;
  }
  return false;
}

zv::Result<void> open_in_default_app(const std::string& url) {
  if (!is_openable_url(url)) return zv::fail("Dieser Link darf nicht geöffnet werden: " + url);
  GError* raw_error = nullptr;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &raw_error)) {
    GErrorPtr error(raw_error);
    return zv::fail("Link konnte nicht geöffnet werden: " + std::string(error ? error->message : "unbekannter Fehler"));
  }
  return zv::ok();
}

zv::Result<void> open_local_path(const std::string& path) {
  GError* raw_error = nullptr;
  // If g_filename_to_uri fails, for example on a relative path, the launcher is not called and
  // that conversion error's message is reported; only one of the two calls ever fills raw_error.
  GCharPtr uri(g_filename_to_uri(path.c_str(), nullptr, &raw_error));
  if (uri && g_app_info_launch_default_for_uri(uri.get(), nullptr, &raw_error)) return zv::ok();
  GErrorPtr error(raw_error);
  return zv::fail("Konnte nicht geöffnet werden: " + std::string(error ? error->message : "unbekannter Fehler"));
}

}  // namespace zv::webview
