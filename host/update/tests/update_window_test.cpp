// The whole update in a real window under Xvfb (run through xvfb-run). A copy of
// the host on the update test page lies in a temporary directory; its page checks
// the local HTTPS registry, downloads with progress events, applies, and the
// process comes up again as the published build.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>

#include "update/sha256.hpp"
#include "update_test_support.hpp"

extern char** environ;

namespace zv::update {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;
using testing::RegistryServer;
using testing::TempDir;

const std::string registry_path = "/api/packages/quorra/generic/zentavo-desktop";

// The host as a child process with the fake backend; killed with its backends
// if the test ends early.
class Host {
 public:
  Host(const fs::path& executable, const fs::path& dir, const std::map<std::string, std::string>& overrides)
      : dir_(dir) {
    std::map<std::string, std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      std::string item(*entry);
      auto eq = item.find('=');
      if (eq != std::string::npos) variables[item.substr(0, eq)] = item.substr(eq + 1);
    }
    for (const auto& [name, value] : overrides) variables[name] = value;
    std::vector<std::string> env;
    for (const auto& [name, value] : variables) env.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& item : env) envp.push_back(item.data());
    envp.push_back(nullptr);

    std::string program = executable.string();
    char* argv[] = {program.data(), nullptr};
    const std::string log = (dir / "host.log").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
  }

  ~Host() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    for (int backend : backend_pids()) ::kill(backend, SIGKILL);
  }

  std::optional<json> report(const std::string& name) const {
    for (auto& line : zv::test::read_json_lines(dir_ / "report.jsonl"))
      if (line["name"] == name) return line["data"];
    return std::nullopt;
  }

  std::vector<int> backend_pids() const {
    std::vector<int> pids;
    for (auto& line : zv::test::read_json_lines(dir_ / "backend.jsonl"))
      if (line["event"] == "start") pids.push_back(line["pid"]);
    return pids;
  }

  std::string log() const { return zv::test::read_text(dir_ / "host.log"); }
  std::string reports() const { return zv::test::read_text(dir_ / "report.jsonl"); }

  // Ends the host like a termination signal from the session and returns its exit code.
  std::optional<int> terminate() {
    ::kill(pid_, SIGTERM);
    int status = 0;
    if (!zv::test::wait_until([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, 15s))
      return std::nullopt;
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  fs::path dir_;
  pid_t pid_ = -1;
};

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
  Sha256 digest;
  digest.update(build);
  const std::string sha256 = digest.hex_digest();
  const json manifest = {{"version", "20260601-0900"}, {"filename", "zentavo-desktop"},
                         {"sha256", sha256}, {"notes", "Schneller"}};
  registry.set_routes({{registry_path + "/latest/update.json", {{"body", manifest.dump()}}},
                       {registry_path + "/latest/zentavo-desktop", {{"body_file", "build"}}}});
  const std::string base = registry.url(registry_path);

  Host host(executable, dir.path(),
            {{"ZV_PYTHON", ZV_TEST_FAKE_BACKEND},
             {"ZV_FAKE_LOG", dir / "backend.jsonl"},
             {"ZV_TEST_REPORT", dir / "report.jsonl"},
             {"XDG_DATA_HOME", dir / "data"},
             {"XDG_CACHE_HOME", dir / "cache"},
             {"XDG_CONFIG_HOME", dir / "config"},
             {"ZV_DATA_DIR", dir / "zv-data"},
             {"TMPDIR", dir / "tmp"},
             {"ZV_UPDATE_BASE_URL", base},
             {"ZV_UPDATE_CA_FILE", registry.ca_file()},
             {"ZV_UPDATE_CREDENTIAL", "dGVzdDp0b2tlbg=="},
             {"SPDLOG_LEVEL", "info"}});

  ASSERT_TRUE(zv::test::wait_until([&] { return host.report("restarted") || host.report("failure"); }, 60s))
      << host.log() << host.reports();
  ASSERT_FALSE(host.report("failure")) << *host.report("failure");

  EXPECT_EQ(*host.report("version"), json({{"ok", true}, {"value", "20260509-1743"}}));
  auto check = *host.report("check");
  ASSERT_EQ(check["ok"], true) << check;
  EXPECT_EQ(check["value"], json({{"available", true}, {"current", "20260509-1743"}, {"latest", "20260601-0900"},
                                  {"notes", "Schneller"}, {"download_url", base + "/latest/zentavo-desktop"},
                                  {"sha256", sha256}, {"message", nullptr}}));
  // The page receives the fields in their documented order.
  EXPECT_EQ(*host.report("check_keys"),
            json::array({"available", "current", "latest", "notes", "download_url", "sha256", "message"}));

  // One event per 64 KiB block reached the page, in order, up to the whole size.
  auto download = *host.report("download");
  const std::string downloaded_path = (dir.path() / "tmp" / "zentavo-update" / "zentavo-desktop.new").string();
  EXPECT_EQ(download["result"], json({{"ok", true}, {"value", downloaded_path}}));
  const auto& events = download["events"];
  ASSERT_EQ(events.size(), (build.size() + 65535) / 65536);
  for (std::size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i]["total"], build.size());
    EXPECT_EQ(events[i]["downloaded"], std::min<std::size_t>((i + 1) * 65536, build.size())) << i;
  }
  EXPECT_EQ(*host.report("missing_argument"),
            json({{"ok", false}, {"error", "Argument updatePath fehlt oder ist kein Text"}}));

  // The new build runs at the old path; the backend of the old process was ended.
  EXPECT_TRUE(host.report("applying"));
  EXPECT_FALSE(host.report("apply")) << "apply_update answered instead of restarting";
  EXPECT_EQ(*host.report("restarted"), json({{"version", "20260509-1743"}}));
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
