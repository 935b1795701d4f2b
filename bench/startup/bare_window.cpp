// Baseline: a bare GTK window with a WebKitGTK view on a trivial page, and
// nothing else. Prints "MARK first_script <ms since epoch>" when the page's
// script runs.
#include <cstdio>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

// The script posts performance.timeOrigin plus performance.now(), which is wall-clock milliseconds
// since the epoch, as a string through the "bench" handler, so the mark reflects when the page's
// first script actually ran.
static const char* kPage =
    "<!doctype html><html><head><script>"
    "window.webkit.messageHandlers.bench.postMessage(String(performance.timeOrigin + performance.now()));"
    "</script></head><body><p>Lade…</p></body></html>";

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // The "::bench" detail limits the signal to messages for the handler registered below; the unary
  // plus turns the captureless lambda into a plain function pointer that G_CALLBACK can cast.
  g_signal_connect(content, "script-message-received::bench",
                   G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
                     char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
                     std::printf("MARK first_script %s\n", text);
                     // Flushing at once lets a reader on a pipe see the mark while the main loop
                     // is still running.
                     std::fflush(stdout);
                     g_free(text);
                   }),
                   nullptr);
  // Without this registration window.webkit.messageHandlers.bench is undefined in the page and no
  // mark is printed.
  webkit_user_content_manager_register_script_message_handler(content, "bench");
  GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1400, 900);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
