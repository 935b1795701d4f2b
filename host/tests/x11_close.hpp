#pragma once
#include <string>

namespace zv::test {

// Sends WM_DELETE_WINDOW to the top-level window titled `title`, as a window
// manager does when the user closes it. False when there is no such window.
bool request_close(const std::string& title);

}  // namespace zv::test
