#pragma once
// A small web-view application layer on GTK 3 and WebKitGTK: one window per
// configuration entry, a content scheme answered by a lookup function, the page
// bridge __ZV_BRIDGE__ (commands and events), start-up hook, window events and
// restart. It knows nothing of banking; no GTK or WebKit type leaves this folder.
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "../result.hpp"

namespace zv::webview {

struct WindowConfig {
  std::string label;
  std::string title;
  std::string url;  // first page of the window
  int width = 800;
  int height = 600;
  int min_width = 0;
  int min_height = 0;
  bool resizable = true;
  std::span<const unsigned char> icon_png;  // empty: no icon
  bool developer_tools = false;  // the inspector in the context menu
  std::vector<std::string> init_scripts;  // run at document start of every page, after the bridge
};

struct AppConfig {
  std::string name;
  std::string version;
  std::string identifier;  // names the per-user folders that keep the page's storage
  std::string content_scheme;  // pages of this scheme are served by the content handler
  std::vector<WindowConfig> windows;
  std::vector<std::string> command_windows;  // labels of windows allowed to call commands
};

struct Content {
  std::string bytes;
  std::string content_type;
};

// Answers a path of the content scheme; nothing means "not found".
using ContentHandler = std::function<std::optional<Content>(std::string_view path)>;

// Results keep their keys in insertion order, so the page sees fields in the order
// the command built them.
using CommandResult = zv::Result<nlohmann::ordered_json>;
using CommandHandler = std::function<CommandResult(const nlohmann::json& args)>;

enum class Dispatch { MainThread, Worker };

// PageCommitted: a page load after the window's first one has committed (a
// reload or a navigation); the first load is the one held-back scripts wait for.
enum class WindowEvent { CloseRequested, Destroyed, PageCommitted };

// A download the page started, from its destination to its end. Ids count from 1.
struct DownloadHandler {
  // Where the file goes, given the name the server suggested; a failure
  // cancels the download and is reported to `failed`.
  std::function<zv::Result<std::string>(const std::string& suggested_name)> destination;
  std::function<void(const std::string& path)> finished;
  // `path` is empty when no destination was chosen.
  std::function<void(const std::string& path, const std::string& suggested_name, const std::string& message)> failed;
};

// A window as seen from any thread. Scripts handed to it run on the main
// thread; before the window's first page load has committed they are held
// back and then run in the order received. A closed window ignores them.
class WindowHandle {
 public:
  virtual ~WindowHandle() = default;
  virtual const std::string& label() const = 0;
  virtual void eval(std::string script) = 0;
};

class App {
 public:
  explicit App(AppConfig config);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  void set_content_handler(ContentHandler handler);

  // Unknown commands reject with a message; commands are only accepted from
  // the configured windows and from pages of the content scheme.
  void add_command(std::string name, CommandHandler handler, Dispatch where = Dispatch::MainThread);

  // Runs once on the main thread after the windows were created, before the
  // event loop; the loop processes nothing while it runs.
  void on_setup(std::function<void(App&)> hook);

  // Called on the main thread for events of every window.
  void on_window_event(std::function<void(WindowHandle&, WindowEvent)> listener);

  // Runs at document start of every page of every window, after the bridge (before run()).
  void add_init_script(std::string script);

  // Decides where the page's downloads go and hears how they end (main thread).
  void on_download(DownloadHandler handler);

  // Called on the main thread before restart() and when a termination signal ends the loop.
  void on_exit(std::function<void()> hook);

  // Thread-safe: delivers an event to __ZV_BRIDGE__.event.listen listeners of every window.
  void emit(const std::string& event, const nlohmann::json& payload);

  // The open window with this label (main thread only).
  std::shared_ptr<WindowHandle> window(std::string_view label);

  // Builds the windows and runs the event loop until the last window closed.
  zv::Result<void> run(int argc, char** argv);

  // Re-executes the same executable with the same arguments (main thread).
  [[noreturn]] void restart();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace zv::webview
