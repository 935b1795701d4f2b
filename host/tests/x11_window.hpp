#pragma once
#include <optional>
#include <string>
#include <vector>

namespace zv::test {

// Sends WM_DELETE_WINDOW to the top-level window titled `title`, as a window
// manager does when the user closes it. False when there is no such window.
bool request_close(const std::string& title);

struct WindowFacts {
  int width = 0, height = 0;
  int min_width = 0, min_height = 0;
  int icon_width = 0, icon_height = 0;
};

// Size, minimum size and icon sizes of the mapped top-level window titled `title`.
std::optional<WindowFacts> window_facts(const std::string& title);

// Titles of the mapped dialogs (top-level windows transient for another window).
std::vector<std::string> dialog_titles();

// Focuses the mapped window titled `title` (a dialog when `dialog`) and types the
// key named by `key` (an X keysym name such as "F5", "Return", "r") with the
// modifiers "ctrl" and/or "alt", through the XTEST extension like a real keyboard.
bool press_key(const std::string& title, bool dialog, const std::string& key,
               const std::vector<std::string>& modifiers = {});

// Clicks `button` (1 left, 3 right) at (x, y) inside the mapped window titled `title`.
bool click(const std::string& title, int x, int y, int button);

// How many top-level windows are mapped, popup menus included.
int mapped_window_count();

}  // namespace zv::test
