#pragma once
#include <functional>

namespace zv::webview {

// Queues `task` to run on the thread that runs the GLib main loop. Always
// queued, never run inline, so callers on other threads never touch GTK.
void run_on_main(std::function<void()> task);

}  // namespace zv::webview
