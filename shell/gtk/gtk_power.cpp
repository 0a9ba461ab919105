/*
 * Keeps the session awake by holding a GTK inhibit while that is wanted. set_keep_awake brings
 * requests to the UI thread, where apply records the wish and, once a window is attached, takes or
 * releases the inhibit. attach replays a wish recorded earlier, and detach gives the inhibit back.
 */
#include "shell/gtk/gtk_power.hpp"

#include <string>

#include <gtk/gtk.h>

#include "core/context/product.hpp"
#include "core/util/diagnostics.hpp"

namespace md::gtk {

GtkPower::~GtkPower() {
  if (application_ != nullptr) g_object_unref(application_);
}

void GtkPower::set_keep_awake(bool on) {
  ui_.run_or_post([this, on] { apply(on); });
}

void GtkPower::attach(GtkWindow* window) {
  window_ = window;
  attached_ = true;
  apply(wanted_);
}

// The release has to come before attached_ is cleared, since apply does nothing but record the
// wish when no window is attached.
void GtkPower::detach() {
  apply(false);
  attached_ = false;
  window_ = nullptr;
}

bool GtkPower::ensure_application() {
  if (application_ != nullptr) return true;
  // Non-unique: the program's own guard keeps one copy per session.
  application_ = gtk_application_new(std::string(kAppIdentifier).c_str(), G_APPLICATION_NON_UNIQUE);
  GError* error = nullptr;
  if (!g_application_register(G_APPLICATION(application_), nullptr, &error)) {
    report_diagnostic(std::string("keep-awake: cannot register with the session: ") +
                      (error != nullptr ? error->message : "unknown error"));
    g_clear_error(&error);
    // Dropped and set to null after a failure, so the next request tries to register afresh.
    g_object_unref(application_);
    application_ = nullptr;
    return false;
  }
  return true;
}

void GtkPower::apply(bool wanted) {
  wanted_ = wanted;
  if (!attached_) return;  // applied once the window exists
  // A cookie of 0 means that no inhibit is held. Repeating a request therefore changes nothing
  // while one is held, but tries again if the last attempt got none.
  if (wanted && cookie_ == 0) {
    if (!ensure_application()) return;
    cookie_ = gtk_application_inhibit(
        application_, window_,
        static_cast<GtkApplicationInhibitFlags>(GTK_APPLICATION_INHIBIT_IDLE | GTK_APPLICATION_INHIBIT_SUSPEND),
        "The Morrowdesk server is running");
    if (cookie_ != 0) {
      report_diagnostic("keep-awake on: idle and suspend inhibited for this session");
    } else {
      report_diagnostic("keep-awake on: no session manager took the inhibit request");
    }
  } else if (!wanted && cookie_ != 0) {
    gtk_application_uninhibit(application_, cookie_);
    cookie_ = 0;
    report_diagnostic("keep-awake off: session inhibit released");
  }
}

}  // namespace md::gtk
