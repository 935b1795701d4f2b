/*
 * Bridges std::function callbacks to GLib main loop sources. Each callable is moved to the heap,
 * passed to GLib as user data, and deleted by the source's destroy notify once the source is gone.
 */
#include "main_thread.hpp"

#include <glib.h>

namespace zv::webview {

void run_on_main(std::function<void()> task) {
  auto* heap_task = new std::function<void()>(std::move(task));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        // Removing the source after one call runs the task exactly once and lets GLib free it.
        return G_SOURCE_REMOVE;
      },
      heap_task, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

unsigned watch_child(int pid, std::function<void(int wait_status)> on_exit) {
  auto* heap_callback = new std::function<void(int)>(std::move(on_exit));
  return g_child_watch_add_full(
      G_PRIORITY_DEFAULT, pid,
      [](GPid, gint status, gpointer data) { (*static_cast<std::function<void(int)>*>(data))(status); },
      heap_callback, [](gpointer data) { delete static_cast<std::function<void(int)>*>(data); });
}

void cancel_child_watch(unsigned id) {
  // GLib source ids start at 1, so 0 means no watch and is skipped.
  if (id != 0) g_source_remove(id);
}

}  // namespace zv::webview
