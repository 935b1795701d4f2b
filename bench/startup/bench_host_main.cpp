// The desktop host on the benchmark page. The page reports the wall-clock
// times (milliseconds since the epoch) of its first script and of the moment
// the backend URL is set; they are printed as "MARK <name> <ms>" on stdout.
#include <cstdio>

#include "startup.hpp"

int main(int argc, char** argv) {
  return zv::run_host(argc, argv, [](zv::webview::App& app) {
    app.add_command("bench_mark", [](const nlohmann::json& args) -> zv::webview::CommandResult {
      std::printf("MARK %s %.3f\n", args.value("name", "?").c_str(), args.value("at", 0.0));
      std::fflush(stdout);
      return nlohmann::ordered_json(nullptr);
    });
  });
}
