#pragma once
// The desktop host as a child process for the window tests. It runs on the fake
// backend with its own folders below `dir`; the test page reports through
// dir/report.jsonl, the fake backend records into dir/backend.jsonl, and the
// host's standard error goes to dir/host.log. A test that ends early kills the
// host and its backends.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "test_support.hpp"

#ifndef ZV_TEST_FAKE_BACKEND
#error "ZV_TEST_FAKE_BACKEND must name fake_backend.py"
#endif

extern char** environ;

namespace zv::test {

class HostProcess {
 public:
  // `overrides` go on top of the test environment; SPDLOG_LEVEL is unset unless given.
  HostProcess(const std::string& executable, const std::filesystem::path& dir,
              const std::map<std::string, std::string>& overrides)
      : dir_(dir) {
    std::map<std::string, std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      std::string item(*entry);
      auto eq = item.find('=');
      if (eq != std::string::npos) variables[item.substr(0, eq)] = item.substr(eq + 1);
    }
    variables.erase("SPDLOG_LEVEL");
    variables["ZV_PYTHON"] = ZV_TEST_FAKE_BACKEND;
    variables["ZV_FAKE_LOG"] = file("backend.jsonl");
    variables["ZV_TEST_REPORT"] = file("report.jsonl");
    variables["XDG_DATA_HOME"] = file("data");
    variables["XDG_CACHE_HOME"] = file("cache");
    variables["ZV_DATA_DIR"] = file("zv-data");
    for (const auto& [name, value] : overrides) variables[name] = value;
    std::vector<std::string> env;
    for (const auto& [name, value] : variables) env.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& item : env) envp.push_back(item.data());
    envp.push_back(nullptr);

    std::string program = executable;
    char* argv[] = {program.data(), nullptr};
    const std::string log_file = file("host.log");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
  }

  ~HostProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    for (int backend : backend_pids()) ::kill(backend, SIGKILL);
  }

  HostProcess(const HostProcess&) = delete;
  HostProcess& operator=(const HostProcess&) = delete;

  // The data of every report the page sent under `name`, in order.
  std::vector<nlohmann::json> reports(const std::string& name) const {
    std::vector<nlohmann::json> found;
    for (auto& line : read_json_lines(file("report.jsonl"))) {
      if (line["name"] == name) found.push_back(line["data"]);
    }
    return found;
  }
  bool wait_for_report(const std::string& name,
                       std::chrono::milliseconds timeout = std::chrono::seconds(20)) const {
    return wait_until([&] { return !reports(name).empty(); }, timeout);
  }
  std::string all_reports() const { return read_text(file("report.jsonl")); }

  // The requests the fake backend answered (health checks left out).
  std::vector<nlohmann::json> requests() const { return backend_events("request"); }

  // Every backend process started so far, in order.
  std::vector<int> backend_pids() const {
    std::vector<int> pids;
    for (auto& start : backend_events("start")) pids.push_back(start["pid"]);
    return pids;
  }

  std::string log() const { return read_text(file("host.log")); }

  int pid() const { return pid_; }

  // The host's running child processes whose command line contains `needle`.
  std::vector<int> children_running(const std::string& needle) const {
    std::vector<int> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      const std::string name = entry.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::string stat = read_text("/proc/" + name + "/stat");
      auto close = stat.rfind(')');
      if (close == std::string::npos || close + 4 >= stat.size() || stat[close + 2] == 'Z') continue;
      if (std::atoi(stat.c_str() + close + 4) != pid_) continue;
      std::string cmdline = read_text("/proc/" + name + "/cmdline");
      if (cmdline.find(needle) != std::string::npos) found.push_back(std::stoi(name));
    }
    return found;
  }

  // Waits for the host to end; its exit code, or 128 + the signal that ended it.
  std::optional<int> wait_for_exit() {
    int status = 0;
    if (!wait_until([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, std::chrono::seconds(15)))
      return std::nullopt;
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  // Ends the host like a termination signal from the session.
  std::optional<int> terminate() {
    ::kill(pid_, SIGTERM);
    return wait_for_exit();
  }

 private:
  std::string file(const std::string& name) const { return (dir_ / name).string(); }

  std::vector<nlohmann::json> backend_events(const std::string& event) const {
    std::vector<nlohmann::json> found;
    for (auto& line : read_json_lines(file("backend.jsonl"))) {
      if (line["event"] == event) found.push_back(line);
    }
    return found;
  }

  std::filesystem::path dir_;
  pid_t pid_ = -1;
};

}  // namespace zv::test
