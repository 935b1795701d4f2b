/*
 * Finds the running binary through /proc/self/exe and derives a ".old" backup path. The binary is
 * then swapped in two renames: the old file is moved aside, and the new one is moved in. When the
 * second rename fails the first is undone, so the executable path is not left empty.
 */
#include "update/executable_swap.hpp"

#include "update/os_error.hpp"
#include "logging.hpp"

namespace zv::update {

namespace fs = std::filesystem;

Result<fs::path> current_executable() {
  std::error_code error;
  fs::path path = fs::read_symlink("/proc/self/exe", error);
  if (error) return fail("current_exe: " + os_error_text(error));
  return path;
}

fs::path backup_path(const fs::path& executable) {
  return fs::path(executable).replace_extension("old");
}

Result<void> swap_executable(const fs::path& update_file, const fs::path& executable) {
  update_log()->info("Tausche Binary: {}", executable.string());
  const fs::path backup = backup_path(executable);
  std::error_code ignored;
  // A stale backup from an earlier swap would block the rename on some file systems; a failed
  // removal is ignored.
  fs::remove(backup, ignored);

  std::error_code error;
  fs::rename(executable, backup, error);
  if (error) return fail("Backup: " + os_error_text(error));

  fs::rename(update_file, executable, error);
  if (error) {
    // The result of the rollback is not checked; the reported error is the one from the failed
    // rename.
    fs::rename(backup, executable, ignored);
    return fail("Rename: " + os_error_text(error));
  }
  // The running process keeps its opened image; only the directory entry goes.
  fs::remove(backup, ignored);
  update_log()->info("Update aktiv — Restart");
  return ok();
}

}  // namespace zv::update
