#pragma once

#include <cstdint>

#include "core/ports/power.hpp"
#include "shell/page/ui_queue.hpp"

using GtkApplication = struct _GtkApplication;  // NOLINT(bugprone-reserved-identifier): the toolkit's type
using GtkWindow = struct _GtkWindow;            // NOLINT(bugprone-reserved-identifier): the toolkit's type

namespace md::gtk {

// Keep-awake as a GTK session inhibit of idle and suspend: keeping awake takes the inhibit,
// letting go releases it.
// Requests may come from any thread; the inhibit itself is taken on the UI thread, through
// a GtkApplication registered with the session the first time it is needed (nothing of it
// stands in the way of the window at start-up).
class GtkPower final : public Power {
 public:
  explicit GtkPower(page::UiQueue& ui) : ui_(ui) {}
  ~GtkPower() override;
  GtkPower(const GtkPower&) = delete;
  GtkPower& operator=(const GtkPower&) = delete;

  void set_keep_awake(bool on) override;

  // UI thread: the window the inhibit is for; a request made before is applied now.
  void attach(GtkWindow* window);
  // UI thread, at the end: the inhibit is released and the session left.
  void detach();

 private:
  void apply(bool wanted);
  bool ensure_application();

  page::UiQueue& ui_;
  GtkApplication* application_ = nullptr;
  GtkWindow* window_ = nullptr;
  bool attached_ = false;
  bool wanted_ = false;
  unsigned cookie_ = 0;
};

}  // namespace md::gtk
