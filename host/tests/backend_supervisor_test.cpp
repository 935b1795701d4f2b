// The supervisor against real child processes: fake_backend.py stands in for
// the venv's interpreter and records how it was started.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include "backend_supervisor.hpp"
#include "health_check.hpp"
#include "logging.hpp"
#include "startup.hpp"
#include "test_support.hpp"

namespace zv {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Each test gets a fresh temp dir and environment. ZV_PYTHON runs the fake backend, which appends
// its start records to ZV_FAKE_LOG, and host_log is copied into a 32-line ring buffer.
class BackendSupervisor : public ::testing::Test {
 protected:
  void SetUp() override {
    env.set("ZV_PYTHON", ZV_TEST_FAKE_BACKEND)
        .set("ZV_FAKE_LOG", dir / "backend.jsonl")
        .set("ZV_DATA_DIR", dir / "daten/tief/zentavo")
        .set("ZV_BACKEND_DIR", dir.path().string())
        .set("ZV_FAKE_MODE", "ok");
    // The reserved port is already closed again, so the backend can bind it; value() presumes that
    // the reservation succeeded.
    port = reserve_loopback_port().value();
    // Capture the supervisor's log lines.
    host_log()->sinks().push_back(log_lines);
    // Info level, so the start, ready and stop lines are captured.
    host_log()->set_level(spdlog::level::info);
  }
  void TearDown() override {
    // Ends any backend a test left running; pop_back relies on the ring sink still being the last
    // one.
    stop_backend();
    host_log()->sinks().pop_back();
  }

  std::vector<std::string> logged() {
    auto lines = log_lines->last_formatted();
    for (auto& line : lines) {
      // Strips the trailing CR/LF the formatter appends; a line made only of newlines becomes
      // empty.
      auto end = line.find_last_not_of("\r\n");
      line.erase(end == std::string::npos ? 0 : end + 1);
    }
    return lines;
  }

  // Keeps only records with event "start", one per launch, each holding the child's argv, cwd,
  // data_dir, unbuffered flag and pid.
  std::vector<json> starts() {
    std::vector<json> result;
    for (auto& line : test::read_json_lines(dir / "backend.jsonl")) {
      if (line["event"] == "start") result.push_back(line);
    }
    return result;
  }

  test::TempDir dir;
  test::EnvOverride env;
  uint16_t port = 0;
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> log_lines = [] {
    auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(32);
    sink->set_pattern("%v");
    return sink;
  }();
};

TEST_F(BackendSupervisor, StartsTheBackendAsAgreedAndStopKillsAndReapsIt) {
  auto started = start_backend(port);
  ASSERT_TRUE(started.ok()) << started.error();
  EXPECT_TRUE(backend_is_healthy(port));

  auto launched = starts();
  ASSERT_EQ(launched.size(), 1u);
  EXPECT_EQ(launched[0]["argv"], json({"-m", "uvicorn", "app.main:app", "--host", "127.0.0.1", "--port",
                                      std::to_string(port), "--no-access-log"}));
  // The child reports its resolved working directory, so the temp path is compared in canonical
  // form.
  EXPECT_EQ(launched[0]["cwd"], fs::canonical(dir.path()).string());
  EXPECT_EQ(launched[0]["data_dir"], dir / "daten/tief/zentavo");
  EXPECT_EQ(launched[0]["unbuffered"], "1");
  EXPECT_TRUE(fs::is_directory(dir / "daten/tief/zentavo"));

  int pid = launched[0]["pid"];
  ASSERT_TRUE(test::process_running(pid));
  stop_backend();
  // No /proc entry means the process was both killed and waited for.
  EXPECT_FALSE(fs::exists("/proc/" + std::to_string(pid))) << "killed and reaped, not a zombie";
  stop_backend();  // an empty slot: no line, no signal
  EXPECT_EQ(logged(), (std::vector<std::string>{
                          "Starte Backend: " ZV_TEST_FAKE_BACKEND " (port " + std::to_string(port) + ")",
                          "Backend bereit", "Beende Backend-Prozess"}));
}

TEST_F(BackendSupervisor, BareInterpreterNameIsFoundInTheSearchPath) {
  fs::path fake(ZV_TEST_FAKE_BACKEND);
  // A bare name is looked up through PATH, so the fake's folder is put in front of it.
  env.set("ZV_PYTHON", fake.filename().string())
      .set("PATH", fake.parent_path().string() + ":" + std::getenv("PATH"));
  auto started = start_backend(port);
  ASSERT_TRUE(started.ok()) << started.error();
  EXPECT_EQ(starts().size(), 1u);
}

TEST_F(BackendSupervisor, MissingInterpreterFileReportsTheSystemError) {
  env.set("ZV_PYTHON", dir / "kein/python");
  auto started = start_backend(port);
  ASSERT_FALSE(started.ok());
  // The errno text of the failed launch reaches the message; the data directory was made before
  // the launch was tried.
  EXPECT_EQ(started.error(), "Backend-Start fehlgeschlagen: No such file or directory");
  EXPECT_TRUE(fs::is_directory(dir / "daten/tief/zentavo")) << "the data directory stays";
}

TEST_F(BackendSupervisor, WithoutVenvNothingIsCreatedOrStarted) {
  // Both cache roots point at a missing folder, so no interpreter candidate exists.
  env.unset("ZV_PYTHON").set("XDG_CACHE_HOME", dir / "leer").set("HOME", dir / "leer");
  auto started = start_backend(port);
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error(),
            "Kein Python-Venv gefunden. Setze ZV_PYTHON oder fuehre install.sh aus dem Repo aus "
            "(legt das venv unter ~/.cache/zentavo/backend-venv an).");
  // The interpreter is looked for before the data directory is created, so nothing appears on
  // disk.
  EXPECT_FALSE(fs::exists(dir / "daten"));
  EXPECT_TRUE(starts().empty());
}

TEST_F(BackendSupervisor, BackendEndsWithTheHostEvenWithoutStop) {
  // A host that ends without a close request (its display connection lost, a
  // crash) must not leave the backend running on the user's data.
  pid_t host = fork();
  ASSERT_GE(host, 0);
  // The forked child starts a backend and exits at once without stop_backend; its status tells the
  // parent whether the start worked.
  if (host == 0) _exit(start_backend(port).ok() ? 0 : 1);
  int status = 0;
  ASSERT_EQ(waitpid(host, &status, 0), host);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the backend did not start";

  auto launched = starts();
  ASSERT_EQ(launched.size(), 1u);
  int backend = launched[0]["pid"];
  // The backend must end within five seconds of its host's exit; the SIGKILL only cleans up if it
  // did not.
  EXPECT_TRUE(test::wait_until([&] { return !test::process_running(backend); }, std::chrono::seconds(5)))
      << "backend " << backend << " outlived its host";
  kill(backend, SIGKILL);
}

// Both cases wait out the whole 15-second deadline.
TEST_F(BackendSupervisor, BackendThatNeverBecomesHealthyTimesOutAndIsEnded) {
  // Two fake modes in which the backend never passes the health check.
  for (const char* mode : {"503", "silent"}) {
    env.set("ZV_FAKE_MODE", mode);
    // Removing the log lets starts() see only this iteration's launch.
    fs::remove(dir / "backend.jsonl");
    auto begin = std::chrono::steady_clock::now();
    auto started = start_backend(port);
    auto waited = std::chrono::steady_clock::now() - begin;
    ASSERT_FALSE(started.ok()) << mode;
    EXPECT_EQ(started.error(), "Backend antwortet nicht (Timeout)") << mode;
    EXPECT_GE(waited, std::chrono::seconds(15)) << mode;
    // The 1.5 s above the deadline leaves room for the last health request, limited to 0.5 s, and
    // for ending the process.
    EXPECT_LT(waited, std::chrono::milliseconds(16500)) << mode;

    auto launched = starts();
    ASSERT_EQ(launched.size(), 1u) << mode;
    EXPECT_FALSE(fs::exists("/proc/" + std::to_string(launched[0]["pid"].get<int>()))) << mode;
  }
  // A failed start keeps no handle: stopping afterwards does nothing.
  stop_backend();
  // No "Beende" line, because the stop found no process to end.
  for (const auto& line : logged()) EXPECT_EQ(line.find("Beende"), std::string::npos) << line;
}

}  // namespace
}  // namespace zv
