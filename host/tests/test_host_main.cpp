// The desktop host with commands a page uses to report what it sees and to
// drive a worker command, events and a restart. Built twice: on the test page,
// and on the real page, which the script named by ZV_TEST_DRIVER drives.
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "startup.hpp"

namespace {

using nlohmann::json;

void add_test_commands(zv::webview::App& app) {
  const auto main_thread = std::this_thread::get_id();
  app.add_command("test_report", [](const json& args) -> zv::webview::CommandResult {
    const char* path = std::getenv("ZV_TEST_REPORT");
    if (path == nullptr) return zv::fail("ZV_TEST_REPORT fehlt");
    std::ofstream(path, std::ios::app) << args.dump() << "\n";
    return nlohmann::ordered_json(true);
  });
  app.add_command(
      "test_worker",
      [&app, main_thread](const json& args) -> zv::webview::CommandResult {
        app.emit("test-progress", {{"step", 1}});
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        app.emit("test-progress", {{"step", 2}, {"text", "</script>'\""}});
        return nlohmann::ordered_json{{"echo", args.value("value", json())},
                    {"on_worker", std::this_thread::get_id() != main_thread}};
      },
      zv::webview::Dispatch::Worker);
  app.add_command("test_restart", [&app](const json&) -> zv::webview::CommandResult { app.restart(); });
  // A window test may drive the page with a script of its own, run in every page.
  if (const char* driver = std::getenv("ZV_TEST_DRIVER")) {
    std::ifstream in(driver);
    app.add_init_script(std::string(std::istreambuf_iterator<char>(in), {}));
  }
}

}  // namespace

int main(int argc, char** argv) { return zv::run_host(argc, argv, add_test_commands); }
