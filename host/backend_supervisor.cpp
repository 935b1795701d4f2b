#include "backend_supervisor.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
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
#include "restart_budget.hpp"
#include "webview/main_thread.hpp"

extern char** environ;

namespace zv {
namespace {

constexpr auto kStartDeadline = std::chrono::seconds(15);
constexpr auto kPollInterval = std::chrono::milliseconds(200);

constexpr int kRestartLimit = 3;
constexpr auto kRestartWindow = std::chrono::seconds(60);

std::mutex backend_slot_mutex;
std::optional<pid_t> backend_slot;

// How the running backend was started, so a restart repeats it exactly.
struct Launch {
  std::string interpreter;
  uint16_t port = 0;
  std::string backend_dir;
  std::string data_dir;
};

// Supervision state; touched on the main thread only, except `generation`,
// which tells a health-check thread that its backend is gone.
struct Supervisor {
  std::optional<Launch> launch;
  Supervision events;
  unsigned watch_id = 0;
  RestartBudget budget{kRestartLimit, kRestartWindow};
  std::atomic<unsigned> generation{0};
};
Supervisor supervisor;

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

// Between fork and exec the child may only make plain system calls: the host
// has other threads, whose locks the child would inherit held.
[[noreturn]] void exec_backend(const char* program, char* const argv[], char* const envp[], const char* backend_dir,
                               pid_t host, int report_fd) {
  // The kernel ends the backend together with the host however the host ends
  // (a lost display connection, a crash, SIGKILL), not only on a close request.
  // The signal follows the forking thread, which is the host's main thread.
  int error = 0;
  if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) {
    error = errno;
  } else if (getppid() != host) {
    error = ESRCH;  // the host is already gone
  } else {
    int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null_fd < 0 || dup2(null_fd, STDOUT_FILENO) < 0 || dup2(null_fd, STDERR_FILENO) < 0 ||
        chdir(backend_dir) != 0) {
      error = errno;
    } else {
      execvpe(program, argv, envp);
      error = errno;
    }
  }
  // The host reads why the start failed from the close-on-exec pipe.
  while (write(report_fd, &error, sizeof error) < 0 && errno == EINTR) {
  }
  _exit(127);
}

Result<pid_t> spawn_backend(const std::string& interpreter, uint16_t port, const std::string& backend_dir,
                            const std::string& data_dir) {
  std::vector<std::string> args = {interpreter, "-m",       "uvicorn",          "app.main:app",   "--host",
                                   "127.0.0.1", "--port",   std::to_string(port), "--no-access-log"};
  std::vector<std::string> env = backend_environment(data_dir);
  auto argv = as_argv(args);
  auto envp = as_argv(env);
  const std::string program = program_path(interpreter);
  auto failed = [](int error) { return fail("Backend-Start fehlgeschlagen: " + std::string(std::strerror(error))); };

  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return failed(errno);
  const pid_t host = getpid();
  const pid_t pid = fork();
  if (pid < 0) {
    int error = errno;
    close(report[0]);
    close(report[1]);
    return failed(error);
  }
  if (pid == 0) exec_backend(program.c_str(), argv.data(), envp.data(), backend_dir.c_str(), host, report[1]);

  close(report[1]);
  int error = 0;
  ssize_t got = 0;
  while ((got = read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
  }
  close(report[0]);
  if (got == sizeof error) {  // nothing arrives when exec succeeded and closed the pipe
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return failed(error);
  }
  return pid;
}

void kill_and_reap(pid_t pid) {
  kill(pid, SIGKILL);
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

bool wait_until_healthy(uint16_t port, const std::function<bool()>& abandoned = [] { return false; }) {
  const auto deadline = std::chrono::steady_clock::now() + kStartDeadline;
  while (std::chrono::steady_clock::now() < deadline && !abandoned()) {
    if (backend_is_healthy(port)) return true;
    std::this_thread::sleep_for(kPollInterval);
  }
  return false;
}

// The data folder holds the database and the log: private to the user from the
// moment it exists. Missing parents get the usual modes; an existing folder is
// left to the backend, which tightens its modes at every start.
void create_data_directory(const std::string& data_dir) {
  std::error_code ignored;  // the backend reports a data directory it cannot use itself
  std::filesystem::path folder(data_dir);
  if (folder.has_parent_path()) std::filesystem::create_directories(folder.parent_path(), ignored);
  if (mkdir(data_dir.c_str(), 0700) != 0 && errno != EEXIST) {
    host_log()->warn("Datenordner {} konnte nicht angelegt werden: {}", data_dir, std::strerror(errno));
  }
}

void watch(pid_t pid);

// Main thread: the backend process `pid` has ended and nobody asked for it.
void backend_exited(pid_t pid, int wait_status) {
  supervisor.watch_id = 0;
  {
    std::lock_guard lock(backend_slot_mutex);
    if (backend_slot != pid) return;  // stop_backend already took it
    backend_slot.reset();
  }
  ++supervisor.generation;
  const std::string how = describe_exit(wait_status);
  host_log()->error("Backend-Prozess unerwartet beendet ({})", how);
  auto give_up = [](const std::string& reason) {
    host_log()->error("Backend wird nicht mehr neu gestartet: {}", reason);
    if (supervisor.events.gave_up) supervisor.events.gave_up(reason);
  };
  if (!supervisor.launch) return;
  if (!supervisor.budget.allow(std::chrono::steady_clock::now())) {
    give_up("Das Backend ist innerhalb von 60 Sekunden " + std::to_string(kRestartLimit + 1) +
            "-mal abgestürzt (zuletzt " + how + ") und wird nicht mehr neu gestartet.");
    return;
  }
  const Launch& launch = *supervisor.launch;
  if (supervisor.events.restarting) supervisor.events.restarting();
  host_log()->warn("Starte Backend neu ({}. Neustart innerhalb von 60 Sekunden)", supervisor.budget.used());
  host_log()->info("Starte Backend: {} (port {})", launch.interpreter, launch.port);
  auto started = spawn_backend(launch.interpreter, launch.port, launch.backend_dir, launch.data_dir);
  if (!started) {
    give_up(started.error());
    return;
  }
  const pid_t restarted = started.value();
  {
    std::lock_guard lock(backend_slot_mutex);
    backend_slot = restarted;  // held from now on, so closing the window ends it even while it starts
  }
  watch(restarted);
  const unsigned generation = supervisor.generation.load();
  std::thread([port = launch.port, restarted, generation] {
    auto gone = [generation] { return supervisor.generation.load() != generation; };
    bool healthy = wait_until_healthy(port, gone);
    webview::run_on_main([healthy, restarted, generation] {
      if (supervisor.generation.load() != generation) return;  // ended meanwhile; its exit was handled
      if (!healthy) {
        // Counts as one more crash when the child watch sees it end.
        host_log()->error("Neu gestartetes Backend antwortet nicht (Timeout)");
        kill(restarted, SIGKILL);
        return;
      }
      host_log()->info("Backend bereit");
      if (supervisor.events.restarted) supervisor.events.restarted();
    });
  }).detach();
}

void watch(pid_t pid) {
  supervisor.watch_id = webview::watch_child(pid, [pid](int status) { backend_exited(pid, status); });
}

}  // namespace

Result<void> launch_backend(uint16_t port) {
  auto interpreter = find_backend_interpreter();
  if (!interpreter) {
    return fail(
        "Kein Python-Venv gefunden. Setze ZV_PYTHON oder fuehre install.sh aus dem Repo aus "
        "(legt das venv unter ~/.cache/zentavo/backend-venv an).");
  }
  std::string backend_dir = backend_directory();
  std::string data_dir = backend_data_directory();
  create_data_directory(data_dir);

  host_log()->info("Starte Backend: {} (port {})", *interpreter, port);
  auto pid = spawn_backend(*interpreter, port, backend_dir, data_dir);
  if (!pid) return fail(pid.error());

  supervisor.launch = Launch{*interpreter, port, backend_dir, data_dir};
  // Held from the start, so closing the window ends the backend also while it comes up.
  std::lock_guard lock(backend_slot_mutex);
  backend_slot = pid.value();
  return ok();
}

Result<void> await_backend(uint16_t port) {
  const unsigned generation = supervisor.generation.load();
  if (!wait_until_healthy(port, [generation] { return supervisor.generation.load() != generation; })) {
    // Nobody would ever end a backend that missed its deadline; end it now so
    // it cannot come up late and hold the data directory behind the user's back.
    std::optional<pid_t> pid;
    {
      std::lock_guard lock(backend_slot_mutex);
      pid = std::exchange(backend_slot, std::nullopt);
    }
    if (pid) kill_and_reap(*pid);
    return fail("Backend antwortet nicht (Timeout)");
  }
  host_log()->info("Backend bereit");
  return ok();
}

Result<void> start_backend(uint16_t port) {
  auto launched = launch_backend(port);
  if (!launched) return launched;
  return await_backend(port);
}

void supervise_backend(Supervision events) {
  supervisor.events = std::move(events);
  std::optional<pid_t> pid;
  {
    std::lock_guard lock(backend_slot_mutex);
    pid = backend_slot;
  }
  if (pid && supervisor.watch_id == 0) watch(*pid);
}

void stop_backend() {
  // The host reaps the process itself from here on; the main loop must not.
  webview::cancel_child_watch(std::exchange(supervisor.watch_id, 0));
  ++supervisor.generation;
  std::lock_guard lock(backend_slot_mutex);
  auto pid = std::exchange(backend_slot, std::nullopt);
  if (!pid) return;
  host_log()->info("Beende Backend-Prozess");
  kill_and_reap(*pid);
}

std::string describe_exit(int wait_status) {
  if (WIFSIGNALED(wait_status)) return "Signal " + std::to_string(WTERMSIG(wait_status));
  if (WIFEXITED(wait_status)) return "Exit-Status " + std::to_string(WEXITSTATUS(wait_status));
  return "Status " + std::to_string(wait_status);
}

}  // namespace zv
