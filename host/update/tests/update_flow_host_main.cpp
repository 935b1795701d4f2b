// The desktop host with the real web build, for the update window test. Beside the
// real commands it has test_report (the driver's way out) and a page shell that
// loads a driver script named by ZV_TEST_DRIVER, so a script can work the real
// page's controls the way a user does.
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "startup.hpp"
#include "web_content.hpp"

namespace {

using nlohmann::json;

constexpr std::string_view driver_path = "/__update-flow-driver.js";

std::optional<zv::webview::Content> with_driver(std::string_view path) {
  if (path == driver_path) {
    const char* file = std::getenv("ZV_TEST_DRIVER");
    if (file == nullptr) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return zv::webview::Content{text.str(), "text/javascript"};
  }
  auto document = zv::web_content::serve(path);
  if (!document) return std::nullopt;
  if (document->content_type.starts_with("text/html")) {
    auto head = document->bytes.find("<head>");
    if (head != std::string::npos)
      document->bytes.insert(head + 6, "<script src=\"" + std::string(driver_path) + "\"></script>");
  }
  return zv::webview::Content{std::move(document->bytes), std::move(document->content_type)};
}

void add_test_parts(zv::webview::App& app) {
  app.add_command("test_report", [](const json& args) -> zv::webview::CommandResult {
    const char* path = std::getenv("ZV_TEST_REPORT");
    if (path == nullptr) return zv::fail("ZV_TEST_REPORT fehlt");
    std::ofstream(path, std::ios::app) << args.dump() << "\n";
    return nlohmann::ordered_json(true);
  });
  app.set_content_handler(with_driver);
}

}  // namespace

int main(int argc, char** argv) { return zv::run_host(argc, argv, add_test_parts); }
