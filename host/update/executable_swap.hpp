#pragma once
// Puts a verified build in place of the running executable.
#include <filesystem>

#include "result.hpp"

namespace zv::update {

// The target of /proc/self/exe; fails with "current_exe: " + the error text.
Result<std::filesystem::path> current_executable();

// The executable's path with its extension replaced by "old" (added without one).
std::filesystem::path backup_path(const std::filesystem::path& executable);

// Moves the executable aside, renames update_file into its place and deletes the
// backup. When the second rename fails the backup is put back and the error
// begins with "Rename: ". Both files must lie on one file system.
Result<void> swap_executable(const std::filesystem::path& update_file,
                             const std::filesystem::path& executable);

}  // namespace zv::update
