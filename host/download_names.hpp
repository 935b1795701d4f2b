#pragma once
// Where the page's downloads are saved and under which name: the user's
// download folder, a name that cannot leave it, and never over an existing file.
#include <optional>
#include <string>
#include <string_view>

#include "result.hpp"

namespace zv {

// XDG_DOWNLOAD_DIR from user-dirs.dirs when it names a folder other than the
// home folder itself (the way the file marks "no such folder"), else ~/Downloads.
std::string download_folder(const std::optional<std::string>& xdg_download_dir, const std::string& home);

// The server's suggested name reduced to a plain file name: no folder part, no
// control characters, no leading dots (no hidden files) or trailing dots and
// spaces, at most 200 bytes; "download" when nothing is left.
std::string safe_file_name(std::string_view suggested);

// `name` for the first try, then "name (2).ext", "name (3).ext", ...
std::string numbered_name(std::string_view name, int attempt);

// Creates `folder` if needed and an empty file under the first free numbered
// name, created exclusively so two downloads never share one; its path.
Result<std::string> reserve_download_file(const std::string& folder, std::string_view name);

}  // namespace zv
