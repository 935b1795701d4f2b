// The update dialog of the real page in the real host under Xvfb (run through
// xvfb-run): the real backend, a local HTTPS registry, and a driver script working
// the page's controls. The dialog offers the published build, installs it with
// progress, and the restarted window opens logged in because "Angemeldet bleiben"
// was ticked.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

#include "tests/host_process.hpp"
#include "update_test_support.hpp"

namespace zv::update {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;
using testing::RegistryServer;
using testing::TempDir;
using testing::registry_path;

std::string backend_python() {
  if (const char* venv = std::getenv("ZV_VENV")) return std::string(venv) + "/bin/python";
  return std::string(std::getenv("HOME")) + "/.cache/zentavo/backend-venv/bin/python";
}

TEST(UpdateFlowWindow, DialogInstallsWithProgressAndTheRestartedWindowIsLoggedIn) {
  RegistryServer registry(true);
  TempDir dir;
  for (const char* folder : {"install", "tmp", "config"}) fs::create_directories(dir.path() / folder);
  const fs::path executable = dir.path() / "install" / "zentavo-desktop";
  fs::copy_file(ZV_UPDATE_FLOW_HOST, executable);

  // The published build: the same host with a trailer, so its digest differs.
  const std::string build = zv::test::read_text(ZV_UPDATE_FLOW_HOST) + "\nzentavo build 20260601-0900\n";
  testing::write_text(registry.root() / "build", build);
  const json manifest = {{"version", "20260601-0900"}, {"filename", "zentavo-desktop"},
                         {"sha256", testing::sha256_of(build)}, {"notes", "Schneller Abruf\nNeue Berichte"}};
  registry.set_routes({{registry_path + "/latest/update.json", {{"body", manifest.dump()}}},
                       {registry_path + "/latest/zentavo-desktop", {{"body_file", "build"}}}});

  zv::test::HostProcess host(executable.string(), dir.path(),
                             {{"ZV_PYTHON", backend_python()},
                              {"ZV_TEST_DRIVER", ZV_UPDATE_FLOW_DRIVER},
                              {"XDG_CONFIG_HOME", dir / "config"},
                              {"TMPDIR", dir / "tmp"},
                              {"ZV_UPDATE_BASE_URL", registry.url(registry_path)},
                              {"ZV_UPDATE_CA_FILE", registry.ca_file()},
                              {"SPDLOG_LEVEL", "info"}});

  auto reported = [&](const std::string& name) { return !host.reports(name).empty(); };
  ASSERT_TRUE(zv::test::wait_until([&] { return reported("settings") || reported("failure"); }, 100s))
      << host.log() << host.all_reports();
  ASSERT_FALSE(reported("failure")) << host.reports("failure")[0] << host.log();

  EXPECT_EQ(host.reports("frame").at(0), json({{"version", "20260509-1743 ↻"}}));
  EXPECT_EQ(host.reports("available").at(0)["text"],
            "Update verfügbar Aktuell: 20260509-1743 Neu: 20260601-0900 Schneller Abruf Neue Berichte "
            "Angemeldet bleiben — Master-Key wird kurz (max. 60 s) verschlüsselt auf Platte zwischengespeichert, "
            "damit du nach dem Update nicht erneut die PIN eingeben musst. Später Installieren");

  // The bar starts at nothing while the session is parked, then follows the host's
  // events: well-formed figures of the whole size, rising, the token already kept.
  auto progress = host.reports("progress");
  ASSERT_GE(progress.size(), 2u) << host.all_reports();
  EXPECT_EQ(progress[0]["text"], "0.0 MB / 0.0 MB (0%)");
  progress.erase(progress.begin());
  char total[32];
  std::snprintf(total, sizeof total, "%.1f MB", build.size() / 1024.0 / 1024.0);
  const std::regex figures(R"((\d+\.\d) MB / (\d+\.\d MB) \((\d+)%\))");
  int last_percent = -1;
  for (const auto& entry : progress) {
    std::smatch match;
    const std::string text = entry["text"].get<std::string>();
    ASSERT_TRUE(std::regex_match(text, match, figures)) << text;
    EXPECT_EQ(match[2].str(), total) << text;
    EXPECT_GE(std::stoi(match[3].str()), last_percent) << host.all_reports();
    last_percent = std::stoi(match[3].str());
    EXPECT_EQ(entry["token"], true) << entry;
  }

  // The new build runs, the parked session was restored: the dashboard without a PIN.
  EXPECT_EQ(zv::test::read_text(executable), build);
  EXPECT_EQ(host.reports("storage_at_start").at(0), json({{"session", false}, {"local", true}}))
      << "session storage ends with the process; the token waits in local storage";
  auto restarted = host.reports("restarted").at(0);
  EXPECT_EQ(restarted["path"], "/dashboard") << restarted << host.log();
  EXPECT_EQ(restarted["token"], nullptr) << "the token is tried once and removed";
  // After the restart the settings page shows the host's facts and opens the dialog too.
  EXPECT_EQ(host.reports("settings").at(0),
            json({{"version", "20260509-1743"}, {"mode", "Desktop (WebKitGTK)"}, {"dialog", "Update verfügbar"}}));
  const std::string log = host.log();
  EXPECT_NE(log.find("Update aktiv — Restart"), std::string::npos) << log;

  EXPECT_EQ(host.terminate(), std::optional<int>(0));
}

}  // namespace
}  // namespace zv::update
