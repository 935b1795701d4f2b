/*
 * Registers the page's update commands on the app. All four run on worker threads and share one
 * `UpdateService`. Download and apply first check that their string arguments are present.
 * `download_update` forwards each progress report as an "update-progress" event. When the swap
 * succeeds, `apply_update` never returns a result: it hands `stop_backend` and `app.restart` to
 * the main thread and blocks its worker for good.
 */
#include "update/update_commands.hpp"

#include <future>
#include <memory>

#include "backend_supervisor.hpp"
#include "update/executable_swap.hpp"
#include "update/update_service.hpp"
#include "update/version.hpp"
#include "webview/main_thread.hpp"

namespace zv::update {
namespace {

using nlohmann::json;

// A non-object `args`, a missing key and a non-string value all give the same message naming the
// argument.
Result<std::string> string_argument(const json& args, const char* name) {
  if (!args.is_object() || !args.contains(name) || !args[name].is_string())
    return fail(std::string("Argument ") + name + " fehlt oder ist kein Text");
  return args[name].get<std::string>();
}

// Hands the restart to the main thread and never answers the page: the process
// is replaced before a reply could arrive.
[[noreturn]] void restart_from_worker(webview::App& app) {
  // The lambda captures `app` by reference, which holds because the App outlives the blocked
  // worker that scheduled it.
  webview::run_on_main([&app] {
    stop_backend();  // the new process starts its own backend
    app.restart();
  });
  // The promise is never set, so the worker waits forever and the page gets no reply before the
  // restart replaces the process.
  std::promise<void> never;
  never.get_future().wait();
  std::abort();  // unreachable: wait() returns only once the promise is set
}

}  // namespace

void register_update_commands(webview::App& app) {
  // Each command lambda holds a copy of the shared_ptr, so the one service lives as long as any
  // registered command.
  auto service = std::make_shared<UpdateService>();
  using webview::Dispatch;

  app.add_command(
      "get_current_version", [](const json&) -> webview::CommandResult { return nlohmann::ordered_json(std::string(current_version)); },
      Dispatch::Worker);

  app.add_command(
      "check_for_update",
      [service](const json&) -> webview::CommandResult {
        auto result = service->check_for_update();
        if (!result) return fail(result.error());
        return to_json(result.value());
      },
      Dispatch::Worker);

  app.add_command(
      "download_update",
      [service, &app](const json& args) -> webview::CommandResult {
        auto url = string_argument(args, "downloadUrl");
        if (!url) return fail(url.error());
        auto expected = string_argument(args, "expectedSha256");
        if (!expected) return fail(expected.error());
        // The callback runs on this worker each time the download reports progress, and it emits
        // the byte count and announced total.
        auto path = service->download_update(url.value(), expected.value(), [&app](const UpdateProgress& p) {
          app.emit("update-progress", json{{"downloaded", p.downloaded}, {"total", p.total}});
        });
        if (!path) return fail(path.error());
        // The result is the path of the verified download, which the page later passes back to
        // `apply_update` as updatePath.
        return nlohmann::ordered_json(path.value());
      },
      Dispatch::Worker);

  app.add_command(
      "apply_update",
      [service, &app](const json& args) -> webview::CommandResult {
        auto path = string_argument(args, "updatePath");
        if (!path) return fail(path.error());
        auto applied = service->apply_update(path.value(), current_executable);
        if (!applied) return fail(applied.error());
        // No return follows, because `restart_from_worker` is `[[noreturn]]`.
        restart_from_worker(app);
      },
      Dispatch::Worker);
}

}  // namespace zv::update
