/*
 * Locates the backend's interpreter, source directory and data directory, each from an environment
 * variable first and a fallback second. Every lookup goes through env_text, so a variable holding
 * invalid UTF-8 counts as unset and its fallback applies.
 */
#include "backend_environment.hpp"

#include <cstdlib>
#include <filesystem>
#include <vector>

#include <glib.h>

#include "build_settings.hpp"

namespace zv {

std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  // With length -1 g_utf8_validate reads up to the terminating NUL.
  if (value == nullptr || !g_utf8_validate(value, -1, nullptr)) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> find_backend_interpreter() {
  // ZV_PYTHON is returned without checking that it exists, unlike the venv candidates below.
  if (auto python = env_text("ZV_PYTHON")) return python;

  std::vector<std::string> candidates;
  if (auto cache = env_text("XDG_CACHE_HOME")) {
    // An empty value yields a path relative to the working directory.
    candidates.push_back(cache->empty() ? "zentavo/backend-venv/bin/python"
                                        : *cache + "/zentavo/backend-venv/bin/python");
  }
  if (auto home = env_text("HOME")) candidates.push_back(*home + "/.cache/zentavo/backend-venv/bin/python");

  for (const auto& candidate : candidates) {
    // The error_code overload makes an unreadable candidate count as missing instead of throwing,
    // so the next candidate is tried.
    std::error_code error;
    if (std::filesystem::exists(candidate, error)) return candidate;
  }
  return std::nullopt;
}

std::string backend_directory() {
  if (auto dir = env_text("ZV_BACKEND_DIR")) return *dir;
  return build_settings::default_backend_dir;
}

std::string backend_data_directory() {
  if (auto dir = env_text("ZV_DATA_DIR")) return *dir;
  // For example HOME=/home/u yields /home/u/.local/share/zentavo.
  std::string base = env_text("HOME").value_or(".");
  return (std::filesystem::path(base) / ".local/share/zentavo").string();
}

}  // namespace zv
