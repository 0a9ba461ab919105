#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "core/app/command_registry.hpp"
#include "core/ports/shell.hpp"
#include "shell/page/page_engine.hpp"
#include "shell/page/ui_queue.hpp"
#include "shell/win32/main_window.hpp"
#include "shell/win32/page_host.hpp"
#include "shell/win32/tray_icon.hpp"

namespace md {
class App;
}

namespace md::win32 {

// The desktop shell on Windows: the main window with the page (WebView2, or a note where this
// build has none), the page <-> native bridge, the notification-area icon with its menu,
// message boxes and the opener. The page engine holds what it shares with the Linux shell;
// this class supplies Win32's and WebView2's primitives. The thread that calls run() is the
// UI thread: a hidden top-level window of its own carries the UI queue, the icon's messages
// and Explorer's restarts, so they keep working while the main window is hidden or gone.
class Win32Shell final : public page::PageEngine {
 public:
  explicit Win32Shell(App& app);
  ~Win32Shell() override;
  Win32Shell(const Win32Shell&) = delete;
  Win32Shell& operator=(const Win32Shell&) = delete;

  // Creates the windows, runs the set-up step and the message loop until the program exits,
  // then the exit step; returns the exit code.
  int run();

  void create_tray() override;
  void set_tray_menu(const TrayMenu& menu) override;
  [[nodiscard]] bool has_main_window() const override { return window_exists_; }
  void window(WindowAction action) override;
  void inform(std::string_view title, std::string_view message) override;
  // A task dialog owned by the main window (not the web view inside it), shown from the UI
  // thread while the asking thread waits.
  DialogAnswer confirm(const Confirmation& question) override;
  void post_ui(std::function<void()> task) override;

  // The window procedures (UI thread). Public only for them.
  struct Procedures;

 private:
  // The page engine's primitives.
  [[nodiscard]] bool on_ui_thread_impl() const override;
  bool wake_flush_impl() override;
  void deliver_reply_impl(std::uint64_t id, const CommandResult& result) override;
  void deliver_events_impl(const page::PageEvents& events) override;
  void arm_fallback_impl(unsigned ms) override;
  void cancel_fallback_impl() override;
  DialogAnswer ask_impl(DialogKind kind, std::string_view title, std::string_view message) override;
  Status open_web_address_impl(const std::string& address) override;
  void end_loop_impl() override;

  Status create_windows();
  void apply_window_action(WindowAction action);
  // Where the page gave up and a note shows: the web view is made again; false when there
  // was nothing to start again.
  bool start_page_again();
  // The page takes the window's client area.
  void resize_page();
  // The notification area's DPI, which the tray icon's size follows.
  [[nodiscard]] UINT tray_dpi() const;

  HINSTANCE instance_ = nullptr;
  // Hidden: UI queue, tray messages, Explorer's restarts. Set once it is ready for them; read
  // from any thread.
  std::atomic<HWND> control_{nullptr};
  HWND window_ = nullptr;  // the main window
  WindowIcons icons_;      // the main window's, at its DPI
  UINT taskbar_created_ = 0;
  std::unique_ptr<PageHost> page_;
  TrayIcon tray_;
  std::atomic<bool> window_exists_{false};
  bool exit_step_done_ = false;           // UI thread only
  bool page_retried_on_taskbar_ = false;  // UI thread only

  page::UiQueue ui_;  // woken by kRunTask messages to the control window
};

}  // namespace md::win32
