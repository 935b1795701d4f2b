// The real host with the real page and backend under Xvfb, syncing against the
// FinTS test bank: drivers/bank_sync.js presses "Abrufen", types the TAN in the
// sync dialog and reports what the window shows at the end.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

#include "host_process.hpp"
#include "x11_window.hpp"

namespace zv {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

std::string venv_python() {
  const char* venv = std::getenv("ZV_VENV");
  const char* home = std::getenv("HOME");
  return (venv ? std::string(venv) : std::string(home ? home : "") + "/.cache/zentavo/backend-venv") + "/bin/python";
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The test bank as a child process in the backend folder; ended with the test.
class TestBank {
 public:
  explicit TestBank(const fs::path& dir) : output_(dir / "testbank.log") {
    std::string python = venv_python();
    std::vector<std::string> args = {python, "-m", "app.demo_bank", "--port", "0", "--bookings", "10"};
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, ZV_TEST_BACKEND_DIR);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, output_.c_str(), O_WRONLY | O_APPEND, 0644);
    posix_spawn(&pid_, python.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
  }
  ~TestBank() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  TestBank(const TestBank&) = delete;
  TestBank& operator=(const TestBank&) = delete;

  // The address it printed once it listens, or empty.
  std::string url() const {
    std::smatch found;
    std::string text = read_file(output_);
    return std::regex_search(text, found, std::regex(R"(ZV_FINTS_BANK_URL=(\S+))")) ? found[1].str() : "";
  }
  std::string log() const { return read_file(output_); }

 private:
  fs::path output_;
  pid_t pid_ = -1;
};

TEST(BankSyncWindow, SyncAgainstTheTestBankCompletesInTheWindow) {
  test::TempDir dir;
  TestBank bank(dir.path());
  ASSERT_TRUE(test::wait_until([&] { return !bank.url().empty(); }, 30s)) << bank.log();

  // The driver gets the test bank's address written into it.
  std::string driver = read_file(ZV_TEST_DRIVER_DIR "/bank_sync.js");
  driver = std::regex_replace(driver, std::regex("__TESTBANK_URL__"), bank.url());
  const std::string driver_file = dir / "bank_sync.js";
  std::ofstream(driver_file) << driver;

  test::HostProcess host(ZV_TEST_REALPAGE_HOST, dir.path(),
                         {{"ZV_PYTHON", venv_python()}, {"ZV_BACKEND_DIR", ZV_TEST_BACKEND_DIR},
                          {"ZV_TEST_DRIVER", driver_file}, {"ZV_FINTS_PRODUCT_ID", "ZVTEST"}});
  ASSERT_TRUE(host.wait_for_report("seeded", 40s)) << host.log() << host.all_reports();
  EXPECT_EQ(host.reports("seeded").at(0)["status"], 201);
  ASSERT_TRUE(test::wait_until([&] { return !host.reports("synced").empty() || !host.reports("failure").empty(); },
                               60s))
      << host.all_reports() << host.log() << bank.log();
  ASSERT_TRUE(host.reports("failure").empty()) << host.all_reports();

  auto synced = host.reports("synced").at(0);
  EXPECT_EQ(synced["status"], "Fertig") << synced;
  EXPECT_EQ(synced["result"], "20 neue Buchungen gespeichert.") << synced;
  EXPECT_EQ(synced["accounts"], json({"Girokonto", "Tagesgeld"})) << synced;

  ASSERT_TRUE(test::wait_until([] { return test::request_close("Zentavo"); }, 10s));
  EXPECT_EQ(host.wait_for_exit(), std::optional<int>(0));
}

}  // namespace
}  // namespace zv
