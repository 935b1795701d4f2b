#include "backend_supervisor.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "backend_environment.hpp"
#include "health_check.hpp"
#include "logging.hpp"

extern char** environ;

namespace zv {
namespace {

constexpr auto kStartDeadline = std::chrono::seconds(15);
constexpr auto kPollInterval = std::chrono::milliseconds(200);

std::mutex backend_slot_mutex;
std::optional<pid_t> backend_slot;

// The host's environment with ZV_DATA_DIR and PYTHONUNBUFFERED set for the backend.
std::vector<std::string> backend_environment(const std::string& data_dir) {
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string_view item(*entry);
    if (item.starts_with("ZV_DATA_DIR=") || item.starts_with("PYTHONUNBUFFERED=")) continue;
    env.emplace_back(item);
  }
  env.push_back("ZV_DATA_DIR=" + data_dir);
  env.push_back("PYTHONUNBUFFERED=1");
  return env;
}

std::vector<char*> as_argv(std::vector<std::string>& items) {
  std::vector<char*> argv;
  for (auto& item : items) argv.push_back(item.data());
  argv.push_back(nullptr);
  return argv;
}

// The interpreter was looked for relative to the host's working directory,
// so a relative path with a slash must not be re-read from the backend directory.
std::string program_path(const std::string& interpreter) {
  if (interpreter.find('/') == std::string::npos || interpreter.front() == '/') return interpreter;
  std::error_code error;
  auto absolute = std::filesystem::absolute(interpreter, error);
  return error ? interpreter : absolute.string();
}

Result<pid_t> spawn_backend(const std::string& interpreter, uint16_t port, const std::string& backend_dir,
                            const std::string& data_dir) {
  std::vector<std::string> args = {interpreter, "-m",       "uvicorn",          "app.main:app",   "--host",
                                   "127.0.0.1", "--port",   std::to_string(port), "--no-access-log"};
  std::vector<std::string> env = backend_environment(data_dir);
  auto argv = as_argv(args);
  auto envp = as_argv(env);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, backend_dir.c_str());
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);

  pid_t pid = 0;
  std::string program = program_path(interpreter);
  int error = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) return fail("Backend-Start fehlgeschlagen: " + std::string(std::strerror(error)));
  return pid;
}

void kill_and_reap(pid_t pid) {
  kill(pid, SIGKILL);
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

bool wait_until_healthy(uint16_t port) {
  const auto deadline = std::chrono::steady_clock::now() + kStartDeadline;
  while (std::chrono::steady_clock::now() < deadline) {
    if (backend_is_healthy(port)) return true;
    std::this_thread::sleep_for(kPollInterval);
  }
  return false;
}

}  // namespace

Result<void> start_backend(uint16_t port) {
  auto interpreter = find_backend_interpreter();
  if (!interpreter) {
    return fail(
        "Kein Python-Venv gefunden. Setze ZV_PYTHON oder fuehre install.sh aus dem Repo aus "
        "(legt das venv unter ~/.cache/zentavo/backend-venv an).");
  }
  std::string backend_dir = backend_directory();
  std::string data_dir = backend_data_directory();
  std::error_code ignored;  // the backend reports a data directory it cannot use itself
  std::filesystem::create_directories(data_dir, ignored);

  host_log()->info("Starte Backend: {} (port {})", *interpreter, port);
  auto pid = spawn_backend(*interpreter, port, backend_dir, data_dir);
  if (!pid) return fail(pid.error());

  if (!wait_until_healthy(port)) {
    // Nobody would ever end a backend that missed its deadline; end it now so
    // it cannot come up late and hold the data directory behind the user's back.
    kill_and_reap(pid.value());
    return fail("Backend antwortet nicht (Timeout)");
  }
  host_log()->info("Backend bereit");

  std::lock_guard lock(backend_slot_mutex);
  backend_slot = pid.value();
  return ok();
}

void stop_backend() {
  std::lock_guard lock(backend_slot_mutex);
  auto pid = std::exchange(backend_slot, std::nullopt);
  if (!pid) return;
  host_log()->info("Beende Backend-Prozess");
  kill_and_reap(*pid);
}

}  // namespace zv
