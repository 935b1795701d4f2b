#pragma once
// The shell "open" operation: hands a link to the user's default application.
#include <string>
#include <string_view>

#include "../result.hpp"

namespace zv::webview {

// Only web, mail and telephone links may leave the window; anything else
// (file:, custom schemes, javascript:) could start local programs or read files.
bool is_openable_url(std::string_view url);

zv::Result<void> open_in_default_app(const std::string& url);

// Opens a local file or folder with the user's default application. The caller
// decides which paths may be opened; the page never names one itself.
zv::Result<void> open_local_path(const std::string& path);

}  // namespace zv::webview
