#pragma once
// The fixed place downloaded builds wait in until they are moved into place.
#include <filesystem>

#include "result.hpp"
#include "update/unique_fd.hpp"

namespace zv::update {

// "zentavo-update" inside TMPDIR, else /tmp.
std::filesystem::path download_directory();
inline constexpr const char* download_file_name = "zentavo-desktop.new";

// Creates the directory (mode 0700, missing parents as usual) and opens it. A
// symbolic link in its place, or a directory of another user, is refused with the
// system's error text: the shared temporary directory is writable by everyone.
Result<UniqueFd> open_download_directory(const std::filesystem::path& directory);

// Creates the file inside the directory for writing, in place of a regular file
// of that name, without following a symbolic link.
Result<UniqueFd> open_download_file(const UniqueFd& directory, const char* name);

}  // namespace zv::update
