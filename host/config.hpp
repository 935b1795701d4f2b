#pragma once
// The application's identity and its one window, handed to the web-view layer at start.
#include <span>
#include <string_view>

#include "webview/app.hpp"

namespace zv::config {

inline constexpr std::string_view product_name = "Zentavo";
inline constexpr std::string_view version = "0.1.0";
inline constexpr std::string_view package_name = "zentavo-desktop";
inline constexpr std::string_view package_description = "Zentavo — eigenständige Desktop-Banking-App";
inline constexpr std::string_view main_window = "main";
inline constexpr std::string_view content_scheme = "zv";
// The page's origin; the backend allows cross-origin requests from it.
inline constexpr std::string_view content_origin = "zv://app";

std::string_view identifier();
std::string_view authors();

// ZV_DEVELOPER=1: the web inspector in the window's context menu.
bool developer_mode();

webview::AppConfig app_config();

}  // namespace zv::config

namespace zv {
// The window icon, 512 x 512 RGBA as PNG, compiled in from icons/icon.png.
std::span<const unsigned char> app_icon_png();
}  // namespace zv
