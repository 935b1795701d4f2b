#pragma once
#include <functional>

namespace zv::webview {

// Queues `task` to run on the thread that runs the GLib main loop. Always
// queued, never run inline, so callers on other threads never touch GTK.
void run_on_main(std::function<void()> task);

// Calls `on_exit` on the main loop once the child process `pid` has ended,
// with its wait status; the main loop reaps the child. Answers an id for
// cancel_child_watch, after which the caller reaps the child itself.
unsigned watch_child(int pid, std::function<void(int wait_status)> on_exit);
void cancel_child_watch(unsigned id);

}  // namespace zv::webview
