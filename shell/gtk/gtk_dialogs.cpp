/*
 * Shows message boxes without blocking the UI thread and opens web addresses in the user's
 * browser. show files each box in a map under its widget, together with the promise of whoever
 * waits; the response handler or close_all later takes the entry out and fulfils the promise. An
 * entry is answered by just one of the two, which matters because setting a promise twice throws.
 */
#include "shell/gtk/gtk_dialogs.hpp"

#include <utility>

#include <gtk/gtk.h>

#include "core/util/diagnostics.hpp"

namespace md::gtk {
namespace {

DialogAnswer answer_for(DialogKind kind, int response) {
  switch (response) {
    case GTK_RESPONSE_OK:
      return DialogAnswer::Ok;
    case GTK_RESPONSE_CANCEL:
      return DialogAnswer::Cancel;
    case GTK_RESPONSE_YES:
      return DialogAnswer::Yes;
    case GTK_RESPONSE_NO:
      return DialogAnswer::No;
    default:
      break;
  }
  // Closed without a button (window close, Escape): an information box counts as
  // acknowledged and an OK/Cancel box as cancelled, as message boxes do; a yes/no question
  // has no answer.
  switch (kind) {
    case DialogKind::Info:
      return DialogAnswer::Ok;
    case DialogKind::OkCancel:
      return DialogAnswer::Cancel;
    case DialogKind::YesNo:
      return DialogAnswer::None;
  }
  return DialogAnswer::None;
}

}  // namespace

// Travels with the signal connection as its user data: the handler needs the kind to read a close
// without a button. It is freed by the connection's destroy notifier, not by the handler.
struct GtkDialogs::OpenDialog {
  GtkDialogs* dialogs;
  DialogKind kind;
};

// Runs on the UI thread.
struct GtkDialogs::Callbacks {
  static void dialog_response(GtkDialog* dialog, gint response, gpointer data) {
    auto* open = static_cast<OpenDialog*>(data);
    GtkDialogs* dialogs = open->dialogs;
    // No entry means close_all has already answered this box, so only the widget is left to
    // destroy.
    const auto it = dialogs->open_dialogs_.find(GTK_WIDGET(dialog));
    if (it != dialogs->open_dialogs_.end()) {
      if (it->second) it->second->set_value(answer_for(open->kind, response));
      dialogs->open_dialogs_.erase(it);
    }
    gtk_widget_destroy(GTK_WIDGET(dialog));
  }
};

void GtkDialogs::show(GtkWindow* parent, DialogKind kind, const std::string& title, const std::string& message,
                      std::shared_ptr<std::promise<DialogAnswer>> answer) {
  // The first button is the default one, as in the platform's own message boxes.
  GtkButtonsType buttons = GTK_BUTTONS_OK;
  GtkMessageType type = GTK_MESSAGE_INFO;
  int default_response = GTK_RESPONSE_OK;
  if (kind == DialogKind::OkCancel) {
    buttons = GTK_BUTTONS_OK_CANCEL;
    type = GTK_MESSAGE_QUESTION;
  } else if (kind == DialogKind::YesNo) {
    buttons = GTK_BUTTONS_YES_NO;
    type = GTK_MESSAGE_QUESTION;
    default_response = GTK_RESPONSE_YES;
  }
  // The message is passed as an argument to "%s", so a percent sign in it is shown as text and not
  // read as a format.
  GtkWidget* dialog =
      gtk_message_dialog_new(parent, GTK_DIALOG_DESTROY_WITH_PARENT, type, buttons, "%s", message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  gtk_window_set_position(GTK_WINDOW(dialog), parent != nullptr ? GTK_WIN_POS_CENTER_ON_PARENT : GTK_WIN_POS_CENTER);
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(dialog), FALSE);
  // Filed before the signal is connected, so the handler finds the entry from the first response
  // on.
  open_dialogs_.emplace(dialog, std::move(answer));
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(Callbacks::dialog_response), new OpenDialog{this, kind},
      [](gpointer data, GClosure*) { delete static_cast<OpenDialog*>(data); }, GConnectFlags{});
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), default_response);
  gtk_widget_show_all(dialog);
  if (GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), default_response)) {
    gtk_widget_grab_focus(button);
  }
  gtk_window_present(GTK_WINDOW(dialog));
}

void GtkDialogs::close_all() {
  // The map is emptied before the first box is destroyed: a handler that runs meanwhile finds no
  // entry, so it neither answers a promise again nor changes the map being walked.
  auto dialogs = std::move(open_dialogs_);
  open_dialogs_.clear();
  for (auto& [dialog, answer] : dialogs) {
    if (answer) answer->set_value(DialogAnswer::None);
    gtk_widget_destroy(dialog);
  }
}

// Success means that a handler or xdg-open was started, not that the page was shown. When both
// fail, the two reasons are joined into one text, which is reported and returned.
Status open_web_address(const std::string& address) {
  // The desktop's default handler of web addresses, else xdg-open (which also honours
  // $BROWSER). xdg-open waits for the browser it starts, so it runs on its own.
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(address.c_str(), nullptr, &error)) return {};
  std::string text = error != nullptr ? error->message : "no application opens web addresses";
  // The message was copied above because it is freed here; the pointer must also be null again
  // before it is passed to g_spawn_async.
  g_clear_error(&error);
  // GLib takes argv as mutable char pointers, hence the array and the string copy. No shell is
  // involved, so characters such as & in the address reach xdg-open unchanged.
  char program[] = "xdg-open";
  std::string argument = address;
  char* argv[] = {program, argument.data(), nullptr};
  if (g_spawn_async(
          nullptr, argv, nullptr,
          static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDIN_FROM_DEV_NULL),
          nullptr, nullptr, nullptr, &error)) {
    return {};
  }
  text += std::string("; xdg-open: ") + (error != nullptr ? error->message : "cannot be started");
  g_clear_error(&error);
  report_diagnostic("cannot open " + address + ": " + text);
  return fail(text);
}

}  // namespace md::gtk
