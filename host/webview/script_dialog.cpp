/*
 * Shows a WebKit script dialog request as a modal GTK dialog and answers the request when the user
 * responds or the dialog is destroyed. The dialog is styled by a CSS provider installed once per
 * process. A PendingDialog holds a reference to the request and the prompt's entry, and is
 * attached to the GTK dialog as object data. Destroying the dialog therefore deletes it, and its
 * destructor answers as cancelled if no response came. The response handler answers first and then
 * destroys the dialog, which turns the destructor's answer into a no-op.
 */
#include "script_dialog.hpp"

namespace zv::webview {
namespace {

// Colours of the page's dark theme, so the dialog reads as part of the app.
constexpr const char* kDialogCss = R"CSS(
.zv-script-dialog, .zv-script-dialog .dialog-action-area { background-color: #0f1419; color: #e2e8f0; }
.zv-script-dialog label { color: #e2e8f0; }
.zv-script-dialog button { background-image: none; background-color: #1a2028; color: #e2e8f0;
  border: 1px solid #2a3441; border-radius: 6px; padding: 4px 16px; box-shadow: none; text-shadow: none; }
.zv-script-dialog button:hover { background-color: #243040; }
.zv-script-dialog button.suggested-action { background-color: #2563eb; border-color: #2563eb; color: #ffffff; }
.zv-script-dialog entry { background-color: #1a2028; color: #e2e8f0; border: 1px solid #2a3441; }
)CSS";

void install_style_once() {
  // Later calls return at once, so the provider is added to the screen only once, however many
  // dialogs open.
  static bool installed = false;
  if (installed) return;
  installed = true;
  GtkSettings* settings = gtk_settings_get_default();
  // Switches the whole process's GTK settings to the dark variant, not only these dialogs.
  if (settings != nullptr) g_object_set(settings, "gtk-application-prefer-dark-theme", TRUE, nullptr);
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, kDialogCss, -1, nullptr);
  gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(provider),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  // The screen keeps its own reference to the provider, so dropping the local one leaves the style
  // in place.
  g_object_unref(provider);
}

// Owned by the GTK dialog; answers the page exactly once, also when the
// dialog goes away with its window.
struct PendingDialog {
  WebKitScriptDialog* request;
  GtkWidget* entry = nullptr;
  // Guards against a second answer, since both the response handler and the destructor call
  // answer.
  bool answered = false;

  void answer(bool accepted) {
    if (answered) return;
    answered = true;
    switch (webkit_script_dialog_get_dialog_type(request)) {
      case WEBKIT_SCRIPT_DIALOG_CONFIRM:
      case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
        // For a before-unload confirm, accepting lets the page be left.
        webkit_script_dialog_confirm_set_confirmed(request, accepted);
        break;
      case WEBKIT_SCRIPT_DIALOG_PROMPT:
        // Without a text the page's prompt() returns null, as for a cancelled prompt.
        if (accepted && entry != nullptr) webkit_script_dialog_prompt_set_text(request, gtk_entry_get_text(GTK_ENTRY(entry)));
        break;
      default:
        break;
    }
    // Closing the request hands the result back to the page. It runs on every first call,
    // including alerts, whose answer carries nothing.
    webkit_script_dialog_close(request);
  }

  ~PendingDialog() {
    // Covers a dialog destroyed without a response, for example by destroy_with_parent when its
    // window goes; the page then sees a cancel.
    answer(false);
    webkit_script_dialog_unref(request);
  }
};

}  // namespace

void show_script_dialog(GtkWindow* parent, const std::string& title, WebKitScriptDialog* request) {
  install_style_once();
  // The extra reference keeps the request valid after the script-dialog signal returns; the
  // destructor drops it.
  auto* pending = new PendingDialog{webkit_script_dialog_ref(request)};
  const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(request);

  GtkWidget* dialog = gtk_dialog_new();
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  gtk_window_set_transient_for(GTK_WINDOW(dialog), parent);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  // Together with the destructor's cancel answer, this leaves no request waiting once the parent
  // window is destroyed.
  gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_resizable(GTK_WINDOW(dialog), FALSE);
  gtk_style_context_add_class(gtk_widget_get_style_context(dialog), "zv-script-dialog");

  GtkWidget* content = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
  gtk_container_set_border_width(GTK_CONTAINER(content), 16);
  gtk_box_set_spacing(GTK_BOX(content), 12);
  GtkWidget* message = gtk_label_new(webkit_script_dialog_get_message(request));
  gtk_label_set_line_wrap(GTK_LABEL(message), TRUE);
  gtk_label_set_max_width_chars(GTK_LABEL(message), 60);
  gtk_label_set_xalign(GTK_LABEL(message), 0.0f);
  gtk_box_pack_start(GTK_BOX(content), message, FALSE, FALSE, 0);
  if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) {
    pending->entry = gtk_entry_new();
    gtk_entry_set_text(GTK_ENTRY(pending->entry), webkit_script_dialog_prompt_get_default_text(request));
    // Enter in the prompt field triggers the default OK response.
    gtk_entry_set_activates_default(GTK_ENTRY(pending->entry), TRUE);
    gtk_box_pack_start(GTK_BOX(content), pending->entry, FALSE, FALSE, 0);
  }

  // Alerts get only OK; confirm and prompt also get a cancel button.
  if (type != WEBKIT_SCRIPT_DIALOG_ALERT) gtk_dialog_add_button(GTK_DIALOG(dialog), "_Abbrechen", GTK_RESPONSE_CANCEL);
  GtkWidget* ok = gtk_dialog_add_button(GTK_DIALOG(dialog), "_OK", GTK_RESPONSE_OK);
  gtk_style_context_add_class(gtk_widget_get_style_context(ok), "suggested-action");
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);

  g_object_set_data_full(G_OBJECT(dialog), "zv-pending", pending,
                         [](gpointer data) { delete static_cast<PendingDialog*>(data); });
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* self, gint response, gpointer data) {
                     // Only OK accepts; any other response, such as Cancel or closing the window,
                     // answers false.
                     static_cast<PendingDialog*>(data)->answer(response == GTK_RESPONSE_OK);
                     // Destroying the dialog frees PendingDialog through its object data, and its
                     // destructor then finds the request already answered.
                     gtk_widget_destroy(GTK_WIDGET(self));
                   }),
                   pending);
  gtk_widget_show_all(dialog);
  gtk_window_present(GTK_WINDOW(dialog));
  // With a prompt the user can type at once; otherwise Enter on the focused OK confirms.
  if (pending->entry != nullptr) gtk_widget_grab_focus(pending->entry);
  else gtk_widget_grab_focus(ok);
}

}  // namespace zv::webview
