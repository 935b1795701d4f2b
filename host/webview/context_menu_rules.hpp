#pragma once
// Which entries the window's own context menu keeps from the web view's menu:
// text editing only, in German; no navigation; the inspector only for developers.
// Pure rules without GTK, so they are tested without a display.
#include <span>
#include <string_view>
#include <vector>

namespace zv::webview {

enum class MenuAction { Cut, Copy, Paste, SelectAll, InspectElement, Other };

struct MenuEntry {
  MenuAction action;
  std::string_view label;
  bool separator_before = false;
};

// The entries to show for the actions the web view offered, in a fixed order;
// empty means no menu at all.
std::vector<MenuEntry> kept_menu_entries(std::span<const MenuAction> offered, bool developer);

}  // namespace zv::webview
