/*
 * Connects the web view's downloads to the user's download folder and to the page. Each download
 * is written to a freshly reserved file. When it finishes, its path is stored under a new integer
 * id and announced with that id. The page then hands only the id back to open the file or its
 * folder. The id-to-path map is shared by the download handler and both commands and is guarded by
 * saved_mutex.
 */
#include "downloads.hpp"

#include <glib.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>

#include "download_names.hpp"
#include "logging.hpp"
#include "webview/shell_open.hpp"

namespace zv {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::mutex saved_mutex;
std::map<int, std::string> saved_downloads;  // id -> path, only files this host saved
int last_download_id = 0;

std::string current_download_folder() {
  // The cache is reloaded before each download, so a folder changed in user-dirs.dirs takes effect
  // without a restart.
  g_reload_user_special_dirs_cache();  // the user may have moved the folder meanwhile
  const char* xdg = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  const char* home = std::getenv("HOME");
  // HOME takes precedence; g_get_home_dir is used only when HOME is unset.
  return download_folder(xdg ? std::optional<std::string>(xdg) : std::nullopt, home ? home : g_get_home_dir());
}

Result<std::string> saved_path(const json& args) {
  // Only integer ids are accepted, so a string "1" or a fraction is rejected before any lookup.
  if (!args.is_object() || !args.contains("id") || !args["id"].is_number_integer()) {
    return fail("Kein Download angegeben");
  }
  std::lock_guard lock(saved_mutex);
  auto found = saved_downloads.find(args["id"].get<int>());
  if (found == saved_downloads.end()) return fail("Dieser Download ist unbekannt");
  return found->second;
}

}  // namespace

void register_downloads(webview::App& app) {
  webview::DownloadHandler handler;
  handler.destination = [](const std::string& suggested) {
    return reserve_download_file(current_download_folder(), safe_file_name(suggested));
  };
  // The handlers keep a reference to app, so app must outlive them.
  handler.finished = [&app](const std::string& path) {
    int id = 0;
    {
      std::lock_guard lock(saved_mutex);
      // Ids start at 1 and only grow, so an id never refers to two downloads.
      id = ++last_download_id;
      saved_downloads[id] = path;
    }
    host_log()->info("Download gespeichert: {}", path);
    fs::path file(path);
    app.emit("download-finished",
             {{"id", id}, {"fileName", file.filename().string()}, {"folder", file.parent_path().string()}});
  };
  handler.failed = [&app](const std::string& path, const std::string& suggested, const std::string& message) {
    // An empty path means no file was reserved, so nothing is removed and the reported name comes
    // from the sanitized suggestion instead.
    if (!path.empty()) {
      std::error_code ignored;  // the reserved, maybe partly written file is of no use
      fs::remove(path, ignored);
    }
    host_log()->error("Download fehlgeschlagen ({}): {}", suggested, message);
    std::string name = path.empty() ? safe_file_name(suggested) : fs::path(path).filename().string();
    app.emit("download-failed", {{"fileName", name}, {"error", message}});
  };
  app.on_download(std::move(handler));

  app.add_command("open_download", [](const json& args) -> webview::CommandResult {
    auto path = saved_path(args);
    if (!path) return fail(path.error());
    auto opened = webview::open_local_path(path.value());
    if (!opened) return fail(opened.error());
    return nlohmann::ordered_json(nullptr);
  });
  app.add_command("open_download_folder", [](const json& args) -> webview::CommandResult {
    auto path = saved_path(args);
    if (!path) return fail(path.error());
    // The folder opened is the one the file was saved in, not the current download folder.
    auto opened = webview::open_local_path(fs::path(path.value()).parent_path().string());
    if (!opened) return fail(opened.error());
    return nlohmann::ordered_json(nullptr);
  });
}

}  // namespace zv
