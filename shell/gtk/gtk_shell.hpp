#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/commands/command_registry.hpp"
#include "core/ports/shell.hpp"
#include "shell/gtk/gtk_power.hpp"
#include "shell/gtk/tray_indicator.hpp"
#include "shell/gtk/ui_queue.hpp"
#include "shell/page/page_outbox.hpp"

using GMainLoop = struct _GMainLoop;          // NOLINT(bugprone-reserved-identifier): the toolkit's type
using GtkWidget = struct _GtkWidget;          // NOLINT(bugprone-reserved-identifier): the toolkit's type
using WebKitWebView = struct _WebKitWebView;  // NOLINT(bugprone-reserved-identifier): the toolkit's type
using WebKitScriptMessageReply =
    struct _WebKitScriptMessageReply;   // NOLINT(bugprone-reserved-identifier): the toolkit's type
using JSCContext = struct _JSCContext;  // NOLINT(bugprone-reserved-identifier): the toolkit's type

namespace md {
class App;
}

namespace md::gtk {

struct GtkShellOptions {
  // Print a time stamp on standard error when the page's first command arrives
  // (MORROWDESK_TRACE_STARTUP=1; used by the start-up benchmark).
  bool trace_startup = false;
};

// The desktop shell on Linux: a GTK 3 window with a WebKitGTK web view showing the page
// embedded in the program, the page <-> native bridge, the tray icon, message boxes and the
// opener. The thread that calls run() is the UI thread.
class GtkShell final : public Shell {
 public:
  GtkShell(App& app, UiQueue& ui, GtkPower& power, GtkShellOptions options = {});
  ~GtkShell() override;
  GtkShell(const GtkShell&) = delete;
  GtkShell& operator=(const GtkShell&) = delete;

  // Creates the window, runs the set-up step and the main loop until the program exits,
  // then the exit step; returns the exit code.
  int run();

  void emit(std::string_view event, const Json& payload) override;
  void create_tray() override;
  void set_tray_menu(const TrayMenu& menu) override;
  [[nodiscard]] bool has_main_window() const override { return window_exists_; }
  void window(WindowAction action) override;
  DialogAnswer ask(DialogKind kind, std::string_view title, std::string_view message) override;
  void inform(std::string_view title, std::string_view message) override;
  Status open_url(std::string_view url) override;
  void request_exit(int code) override;
  void post_ui(std::function<void()> task) override;

  // What the GTK callbacks call (UI thread). Public only for those callbacks.
  struct Callbacks;

 private:
  // A command of the page waiting for its answer (UI thread only).
  struct PendingReply {
    WebKitScriptMessageReply* reply = nullptr;
    JSCContext* context = nullptr;
  };
  struct OpenDialog;

  void start_setup_step();
  void create_window();
  void create_web_view();
  void apply_window_action(WindowAction action);
  void on_page_message(const std::string& text, WebKitScriptMessageReply* reply, JSCContext* context);
  void on_page_committed();
  // Hands the outbox to the page now (on the UI thread) or soon (from any other thread).
  void schedule_flush();
  void flush_deliveries();
  void answer(std::uint64_t id, const CommandResult& result);
  void show_dialog(DialogKind kind, const std::string& title, const std::string& message,
                   std::shared_ptr<std::promise<DialogAnswer>> answer);
  void close_dialogs();
  void open_in_browser(const std::string& url);
  void quit_loop();

  App& app_;
  UiQueue& ui_;
  GtkPower& power_;
  GtkShellOptions options_;

  GMainLoop* loop_ = nullptr;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::atomic<bool> window_exists_{false};
  std::atomic<bool> running_{false};
  TrayIndicator tray_;
  bool first_command_seen_ = false;
  bool setup_started_ = false;
  int web_process_restarts_ = 0;

  std::mutex exit_mutex_;
  std::optional<int> exit_code_;

  // Deliveries to the page. Events wait while the page is (re)loading: they go out once its
  // scripts have run, so nothing emitted at start-up is lost.
  page::PageOutbox outbox_;
  std::atomic<bool> flush_scheduled_{false};
  bool page_ready_ = false;                                // UI thread only
  std::uint64_t next_reply_id_ = 1;                        // UI thread only
  std::map<std::uint64_t, PendingReply> pending_replies_;  // UI thread only

  std::map<GtkWidget*, std::shared_ptr<std::promise<DialogAnswer>>> open_dialogs_;  // UI thread only
};

}  // namespace md::gtk
