#pragma once
// Owns the backend process: starts it on the reserved port, waits until it
// answers its health check, and ends it when the window closes.
#include <cstdint>
#include <functional>
#include <string>

#include "result.hpp"

namespace zv {

// Blocks until the backend answers GET /api/health with 200 (at most about
// 15 seconds). On success the process is kept for stop_backend().
Result<void> start_backend(uint16_t port);

// start_backend in two halves, so the window keeps drawing while the backend
// comes up. launch_backend runs on the main thread (the backend is bound to the
// thread that starts it) and keeps the process for stop_backend() at once;
// await_backend may run on any thread and ends the process when it misses the
// deadline or stop_backend() ended it meanwhile.
Result<void> launch_backend(uint16_t port);
Result<void> await_backend(uint16_t port);

// Kills the kept backend process, if any, and waits for it. Ends the supervision.
void stop_backend();

// After a successful start (main thread, running main loop): a backend that
// ends without stop_backend() is logged with its exit status and started again
// on the same port with the same interpreter, folders and environment, at most
// three times within 60 seconds. `restarting` runs when the backend was found
// gone and is started again; `restarted` once a restarted backend
// answers its health check; `gave_up` with the reason when it is not started again.
struct Supervision {
  std::function<void()> restarting;
  std::function<void()> restarted;
  std::function<void(const std::string& reason)> gave_up;
};
void supervise_backend(Supervision events);

// "Exit-Status 1" or "Signal 9" for a wait status.
std::string describe_exit(int wait_status);

}  // namespace zv
