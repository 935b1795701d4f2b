#pragma once
// The host's loggers write to standard error. SPDLOG_LEVEL sets the filter
// (e.g. "info" or "zentavo_desktop_lib::update=debug"); without it only errors
// are written.
#include <memory>

#include <spdlog/logger.h>

namespace zv {

// Reads SPDLOG_LEVEL; call once at process start before the first log line.
void init_logging();

// Start-up and backend supervisor.
std::shared_ptr<spdlog::logger> host_log();

// Update service.
std::shared_ptr<spdlog::logger> update_log();

}  // namespace zv
