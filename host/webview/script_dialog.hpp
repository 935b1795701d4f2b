#pragma once
// The page's alert, confirm and prompt in the application's own dark dialog,
// titled with the application's name and with German buttons, instead of the
// web view's default dialog (titled after the page address, buttons in the
// session's language). What the page gets back is unchanged.
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace zv::webview {

// Answers `request` later, when the user closed the dialog; always handles it.
void show_script_dialog(GtkWindow* parent, const std::string& title, WebKitScriptDialog* request);

}  // namespace zv::webview
