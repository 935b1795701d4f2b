/*
 * Builds the host's named loggers on standard error, each created once and cached. init_logging
 * sets the default level to errors and then applies SPDLOG_LEVEL.
 */
#include "logging.hpp"

#include <mutex>

#include <spdlog/cfg/env.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

namespace zv {
namespace {

std::shared_ptr<spdlog::logger> named_logger(const std::string& name) {
  static std::mutex mutex;
  // Lookup and creation share one lock, so concurrent callers never register the same name twice.
  std::lock_guard lock(mutex);
  if (auto existing = spdlog::get(name)) return existing;
  // Registered loggers take the level SPDLOG_LEVEL gave their name.
  return spdlog::stderr_color_mt(name);
}

}  // namespace

void init_logging() {
  spdlog::set_level(spdlog::level::err);
  spdlog::cfg::load_env_levels();
}

std::shared_ptr<spdlog::logger> host_log() {
  static auto logger = named_logger("zentavo_desktop_lib");
  return logger;
}

std::shared_ptr<spdlog::logger> update_log() {
  static auto logger = named_logger("zentavo_desktop_lib::update");
  return logger;
}

}  // namespace zv
