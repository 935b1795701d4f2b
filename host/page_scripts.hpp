#pragma once
// The scripts the host hands to the main window during start-up.
#include <string>
#include <string_view>

namespace zv {

// Sets window.__ZV_BACKEND_URL and window.__ZV_IS_DESKTOP.
std::string backend_url_script(std::string_view backend_url);

// Sends a window whose body is still empty to the page the backend serves itself.
std::string fallback_check_script(std::string_view backend_url);

// Replaces the page body with the error page showing `message` on one line.
std::string error_page_script(std::string_view message);

}  // namespace zv
