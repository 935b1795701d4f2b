#pragma once
// Where the backend's interpreter, working directory and data directory are,
// from the environment and the build's default backend directory.
#include <optional>
#include <string>

namespace zv {

// An environment variable that is present and valid UTF-8 (empty counts as set).
std::optional<std::string> env_text(const char* name);

// ZV_PYTHON unchanged, else the first existing venv interpreter under
// $XDG_CACHE_HOME, then $HOME; nothing when neither exists.
std::optional<std::string> find_backend_interpreter();

// ZV_BACKEND_DIR, else the directory compiled into the build.
std::string backend_directory();

// ZV_DATA_DIR, else $HOME/.local/share/zentavo ("." when HOME is unset).
std::string backend_data_directory();

}  // namespace zv
