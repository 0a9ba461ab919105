#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "core/commands/command_registry.hpp"
#include "core/ports/shell.hpp"
#include "shell/page/page_outbox.hpp"
#include "shell/win32/page_host.hpp"
#include "shell/win32/tray_icon.hpp"

namespace md {
class App;
}

namespace md::win32 {

// The desktop shell on Windows: the main window with the page (WebView2, or a note where this
// build has none), the page <-> native bridge, the notification-area icon with its menu,
// message boxes and the opener. The thread that calls run() is the UI thread: a hidden
// top-level window of its own carries the UI queue, the icon's messages and Explorer's
// restarts, so they keep working while the main window is hidden or gone.
class Win32Shell final : public Shell {
 public:
  explicit Win32Shell(App& app);
  ~Win32Shell() override;
  Win32Shell(const Win32Shell&) = delete;
  Win32Shell& operator=(const Win32Shell&) = delete;

  // Creates the windows, runs the set-up step and the message loop until the program exits,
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

  // The window procedures (UI thread). Public only for them.
  struct Procedures;

 private:
  bool on_ui_thread() const;
  void run_or_post(std::function<void()> task);
  void run_one_task();
  Status create_windows();
  void start_setup_step();
  void apply_window_action(WindowAction action);
  void on_page_message(const std::string& source, const std::string& text);
  // Hands the outbox to the page now (on the UI thread) or soon (from any other thread).
  void schedule_flush();
  void flush_deliveries();
  void open_in_browser(const std::string& url);

  App& app_;
  std::thread::id ui_thread_;
  HINSTANCE instance_ = nullptr;
  HWND control_ = nullptr;  // hidden: UI queue, tray messages, Explorer's restarts
  HWND window_ = nullptr;   // the main window
  HICON icon_large_ = nullptr;
  HICON icon_small_ = nullptr;
  UINT taskbar_created_ = 0;
  std::unique_ptr<PageHost> page_;
  TrayIcon tray_;
  std::atomic<bool> window_exists_{false};
  std::atomic<bool> running_{false};
  bool setup_started_ = false;   // UI thread only
  bool exit_step_done_ = false;  // UI thread only

  std::mutex queue_mutex_;
  std::deque<std::function<void()>> queue_;
  bool queue_signalled_ = false;
  bool queue_closed_ = false;

  std::mutex exit_mutex_;
  std::optional<int> exit_code_;

  // Deliveries to the page. Events wait while the page is (re)loading: they go out once its
  // scripts have run, so nothing emitted at start-up is lost.
  page::PageOutbox outbox_;
  std::atomic<bool> flush_scheduled_{false};
  bool page_ready_ = false;     // UI thread only
  std::uint64_t document_ = 0;  // UI thread only: counts the documents the view loaded
};

}  // namespace md::win32
