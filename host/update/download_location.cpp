#include "update/download_location.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include "update/os_error.hpp"

namespace zv::update {

namespace fs = std::filesystem;

fs::path download_directory() {
  const char* tmpdir = std::getenv("TMPDIR");
  fs::path base = (tmpdir != nullptr && *tmpdir != '\0') ? fs::path(tmpdir) : fs::path("/tmp");
  return base / "zentavo-update";
}

Result<UniqueFd> open_download_directory(const fs::path& directory) {
  std::error_code error;
  fs::create_directories(directory.parent_path(), error);
  if (error) return fail(os_error_text(error));
  if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) return fail(os_error_text(errno));

  UniqueFd fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return fail(os_error_text(errno));
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return fail(os_error_text(errno));
  if (info.st_uid != ::geteuid()) return fail(os_error_text(EPERM));
  if ((info.st_mode & 07777) != 0700 && ::fchmod(fd.get(), 0700) != 0) return fail(os_error_text(errno));
  return fd;
}

Result<UniqueFd> open_download_file(const UniqueFd& directory, const char* name) {
  // A file left from an earlier download is removed rather than cut to zero: ext4
  // starts writing a truncated and rewritten file out to disk when it is closed,
  // and the next truncation waits for that write-out, which together made a
  // repeated 200 MiB download take almost twice as long. A fresh file stays in
  // the page cache.
  struct stat existing {};
  if (::fstatat(directory.get(), name, &existing, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(existing.st_mode) &&
      ::unlinkat(directory.get(), name, 0) != 0 && errno != ENOENT)
    return fail(os_error_text(errno));
  UniqueFd fd(::openat(directory.get(), name, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return fail(os_error_text(errno));
  return fd;
}

}  // namespace zv::update
