#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>

#include "core/app/command_registry.hpp"
#include "core/ports/shell.hpp"
#include "shell/gtk/gtk_dialogs.hpp"
#include "shell/gtk/gtk_power.hpp"
#include "shell/gtk/gtk_web_view.hpp"
#include "shell/gtk/tray_indicator.hpp"
#include "shell/page/page_engine.hpp"
#include "shell/page/ui_queue.hpp"

using GMainLoop = struct _GMainLoop;  // NOLINT(bugprone-reserved-identifier): the toolkit's type
using GtkWidget = struct _GtkWidget;  // NOLINT(bugprone-reserved-identifier): the toolkit's type

namespace md {
class App;
}

namespace md::gtk {

struct GtkShellOptions {
  // Print a time stamp on standard error when the page's first command arrives
  // (MORROWDESK_TRACE_STARTUP=1; used by the start-up benchmark).
  bool trace_startup = false;
  // Print each change of the page's visibility (document.visibilityState) on standard error
  // (MORROWDESK_TRACE_VISIBILITY=1; used by the tests of hiding and minimising the window and
  // by the rest benchmark).
  bool trace_visibility = false;
};

// The desktop shell on Linux: a GTK 3 window with a WebKitGTK web view showing the page
// embedded in the program (gtk_web_view), the page <-> native bridge, the tray icon, message
// boxes and the opener (gtk_dialogs). The page engine holds what it shares with the Windows
// shell; this class puts GTK's and WebKit's primitives together. The thread that calls run()
// is the UI thread.
class GtkShell final : public page::PageEngine {
 public:
  GtkShell(App& app, page::UiQueue& ui, GtkPower& power, GtkShellOptions options = {});
  ~GtkShell() override;
  GtkShell(const GtkShell&) = delete;
  GtkShell& operator=(const GtkShell&) = delete;

  // Creates the window, runs the set-up step and the main loop until the program exits,
  // then the exit step; returns the exit code.
  int run();

  void create_tray() override;
  void set_tray_menu(const TrayMenu& menu) override;
  [[nodiscard]] bool has_main_window() const override { return window_exists_; }
  void window(WindowAction action) override;
  void inform(std::string_view title, std::string_view message) override;
  void post_ui(std::function<void()> task) override;

  // What the GTK callbacks call (UI thread). Public only for those callbacks.
  struct Callbacks;

 private:
  // The page engine's primitives.
  [[nodiscard]] bool on_ui_thread_impl() const override;
  bool wake_flush_impl() override;
  void deliver_reply_impl(std::uint64_t id, const CommandResult& result) override;
  void forget_reply_impl(std::uint64_t id) override;
  void deliver_events_impl(const page::PageEvents& events) override;
  void arm_fallback_impl(unsigned ms) override;
  void cancel_fallback_impl() override;
  DialogAnswer ask_impl(DialogKind kind, std::string_view title, std::string_view message) override;
  Status open_web_address_impl(const std::string& address) override;
  void end_loop_impl() override;
  void setup_starting_impl() override;
  void setup_done_impl() override;
  void first_command_impl(const std::string& command) override;

  void create_window();
  void create_web_view();
  void apply_window_action(WindowAction action);
  // A message box over the window while it is visible.
  void show_dialog(DialogKind kind, const std::string& title, const std::string& message,
                   std::shared_ptr<std::promise<DialogAnswer>> answer);
  void quit_loop();

  page::UiQueue& ui_;
  GtkPower& power_;
  GtkShellOptions options_;

  GMainLoop* loop_ = nullptr;
  GtkWidget* window_ = nullptr;
  GtkWebView web_view_;  // UI thread only
  GtkDialogs dialogs_;   // UI thread only
  std::atomic<bool> window_exists_{false};
  std::atomic<bool> running_{false};
  TrayIndicator tray_;
  unsigned fallback_source_ = 0;  // UI thread only: the set-up step's fallback timer
};

}  // namespace md::gtk
