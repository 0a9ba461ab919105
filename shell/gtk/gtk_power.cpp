#include "shell/gtk/gtk_power.hpp"

#include <cstdio>

#include <gtk/gtk.h>

namespace md::gtk {

void GtkPower::set_execution_state(std::uint32_t flags) {
  const bool wanted = (flags & (kEsSystemRequired | kEsDisplayRequired)) != 0;
  ui_.run_or_post([this, wanted] { apply(wanted); });
}

void GtkPower::attach(GtkApplication* application, GtkWindow* window) {
  if (application == nullptr) {
    const bool wanted = wanted_;
    apply(false);
    wanted_ = wanted;
    application_ = nullptr;
    window_ = nullptr;
    return;
  }
  application_ = application;
  window_ = window;
  apply(wanted_);
}

void GtkPower::apply(bool wanted) {
  wanted_ = wanted;
  if (application_ == nullptr) return;  // applied once the application exists
  if (wanted && cookie_ == 0) {
    cookie_ = gtk_application_inhibit(
        application_, window_,
        static_cast<GtkApplicationInhibitFlags>(GTK_APPLICATION_INHIBIT_IDLE | GTK_APPLICATION_INHIBIT_SUSPEND),
        "The Morrowdesk server is running");
    if (cookie_ != 0) {
      std::fputs("[morrowdesk] keep-awake on: idle and suspend inhibited for this session\n", stderr);
    } else {
      std::fputs("[morrowdesk] keep-awake on: no session manager took the inhibit request\n", stderr);
    }
  } else if (!wanted && cookie_ != 0) {
    gtk_application_uninhibit(application_, cookie_);
    cookie_ = 0;
    std::fputs("[morrowdesk] keep-awake off: session inhibit released\n", stderr);
  }
}

}  // namespace md::gtk
