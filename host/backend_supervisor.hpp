#pragma once
// Owns the backend process: starts it on the reserved port, waits until it
// answers its health check, and ends it when the window closes.
#include <cstdint>

#include "result.hpp"

namespace zv {

// Blocks until the backend answers GET /api/health with 200 (at most about
// 15 seconds). On success the process is kept for stop_backend().
Result<void> start_backend(uint16_t port);

// Kills the kept backend process, if any, and waits for it.
void stop_backend();

}  // namespace zv
