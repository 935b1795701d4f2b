#pragma once
#include <optional>
#include <string>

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

}  // namespace zv::test
