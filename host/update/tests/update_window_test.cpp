// The whole update in a real window under Xvfb (run through xvfb-run). A copy of
// the host on the update test page lies in a temporary directory; its page checks
// the local HTTPS registry, downloads with progress events, applies, and the
// process comes up again as the published build.
#include <gtest/gtest.h>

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

TEST(UpdateWindow, ChecksDownloadsAppliesAndComesUpAgainAsTheNewBuild) {
  RegistryServer registry(true);
  TempDir dir;
  fs::create_directories(dir.path() / "install");
  fs::create_directories(dir.path() / "tmp");
  fs::create_directories(dir.path() / "config");
  const fs::path executable = dir.path() / "install" / "zentavo-desktop";
  fs::copy_file(ZV_UPDATE_PAGE_HOST, executable);

  // The published build: the same host with a trailer, so its digest differs.
  const std::string build = zv::test::read_text(ZV_UPDATE_PAGE_HOST) + "\nzentavo build 20260601-0900\n";
  testing::write_text(registry.root() / "build", build);
  const std::string sha256 = testing::sha256_of(build);
  const json manifest = {{"version", "20260601-0900"}, {"filename", "zentavo-desktop"},
                         {"sha256", sha256}, {"notes", "Schneller"}};
  registry.set_routes({{registry_path + "/latest/update.json", {{"body", manifest.dump()}}},
                       {registry_path + "/latest/zentavo-desktop", {{"body_file", "build"}}}});
  const std::string base = registry.url(registry_path);

  zv::test::HostProcess host(executable.string(), dir.path(),
                             {{"XDG_CONFIG_HOME", dir / "config"},
                              {"TMPDIR", dir / "tmp"},
                              {"ZV_UPDATE_BASE_URL", base},
                              {"ZV_UPDATE_CA_FILE", registry.ca_file()},
                              {"ZV_UPDATE_CREDENTIAL", "dGVzdDp0b2tlbg=="},
                              {"SPDLOG_LEVEL", "info"}});

  auto reported = [&](const std::string& name) { return !host.reports(name).empty(); };
  ASSERT_TRUE(zv::test::wait_until([&] { return reported("restarted") || reported("failure"); }, 60s))
      << host.log() << host.all_reports();
  ASSERT_FALSE(reported("failure")) << host.reports("failure")[0];

  EXPECT_EQ(host.reports("version").at(0), json({{"ok", true}, {"value", "20260509-1743"}}));
  auto check = host.reports("check").at(0);
  ASSERT_EQ(check["ok"], true) << check;
  EXPECT_EQ(check["value"], json({{"available", true}, {"current", "20260509-1743"}, {"latest", "20260601-0900"},
                                  {"notes", "Schneller"}, {"download_url", base + "/latest/zentavo-desktop"},
                                  {"sha256", sha256}, {"message", nullptr}}));
  // The page receives the fields in their documented order.
  EXPECT_EQ(host.reports("check_keys").at(0),
            json::array({"available", "current", "latest", "notes", "download_url", "sha256", "message"}));

  // Progress reached the page in order: the first 64 KiB block, whole blocks at most every
  // 100 ms (how many depends on speed), and the whole size at the end.
  auto download = host.reports("download").at(0);
  const std::string downloaded_path = (dir.path() / "tmp" / "zentavo-update" / "zentavo-desktop.new").string();
  EXPECT_EQ(download["result"], json({{"ok", true}, {"value", downloaded_path}}));
  const auto& events = download["events"];
  ASSERT_GE(events.size(), 2u);
  ASSERT_LE(events.size(), (build.size() + 65535) / 65536);
  EXPECT_EQ(events.front()["downloaded"], 65536u);
  EXPECT_EQ(events.back()["downloaded"], build.size());
  for (std::size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i]["total"], build.size());
    const std::size_t downloaded = events[i]["downloaded"];
    EXPECT_TRUE(downloaded % 65536 == 0 || downloaded == build.size()) << downloaded;
    if (i > 0) EXPECT_GT(downloaded, events[i - 1]["downloaded"].get<std::size_t>()) << i;
  }
  EXPECT_EQ(host.reports("missing_argument").at(0),
            json({{"ok", false}, {"error", "Argument updatePath fehlt oder ist kein Text"}}));

  // The new build runs at the old path; the backend of the old process was ended.
  EXPECT_TRUE(reported("applying"));
  EXPECT_FALSE(reported("apply")) << "apply_update answered instead of restarting";
  EXPECT_EQ(host.reports("restarted").at(0), json({{"version", "20260509-1743"}}));
  EXPECT_EQ(zv::test::read_text(executable), build);
  EXPECT_FALSE(fs::exists(dir.path() / "install" / "zentavo-desktop.old"));
  EXPECT_FALSE(fs::exists(downloaded_path));
  auto backends = host.backend_pids();
  ASSERT_EQ(backends.size(), 2u);
  EXPECT_FALSE(zv::test::process_running(backends[0]));

  for (const auto& request : registry.requests())
    EXPECT_EQ(request["authorization"], "Basic dGVzdDp0b2tlbg==") << request;
  const std::string log = host.log();
  EXPECT_NE(log.find("Lade Update: " + base + "/latest/zentavo-desktop"), std::string::npos) << log;
  EXPECT_NE(log.find("Tausche Binary: " + executable.string()), std::string::npos) << log;
  EXPECT_NE(log.find("Update aktiv — Restart"), std::string::npos) << log;
  EXPECT_EQ(log.find("dGVzdDp0b2tlbg=="), std::string::npos) << "credential in the log";

  EXPECT_EQ(host.terminate(), std::optional<int>(0));
  EXPECT_FALSE(zv::test::process_running(backends[1]));
}

}  // namespace
}  // namespace zv::update
