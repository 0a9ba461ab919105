#pragma once

#include <windows.h>
#include <shellapi.h>

#include <functional>
#include <string>

#include "core/ports/tray_items.hpp"
#include "shell/win32/native_menu.hpp"

namespace md::win32 {

// The icon resource `id` of `instance` drawn at size x size pixels (Windows picks the image of
// the file closest to that size), or a copy of the system's application icon at that size
// when it cannot be loaded. Either way the caller owns it and destroys it (DestroyIcon).
HICON load_icon_resource(HINSTANCE instance, int id, int size);

// The notification-area icon and its popup menu, rebuilt whole from core's model each time.
// The icon belongs to a top-level window of the UI thread, which hands it the icon's
// messages (handle_callback) and Explorer's restarts (readd). UI thread only.
class TrayIcon {
 public:
  using Click = std::function<void(const std::string& id)>;
  // Shell_NotifyIconW, or a stand-in of a test.
  using Notify = std::function<BOOL(DWORD message, NOTIFYICONDATAW* data)>;
  // Where the icon's first failure to appear is told.
  using Log = std::function<void(const std::string& line)>;

  // The owner's timer that retries a failed add, and how: every 2 s for a minute; after that
  // the icon waits for Explorer's TaskbarCreated.
  static constexpr UINT_PTR kRetryTimer = 0x7472;
  static constexpr UINT kRetryIntervalMs = 2000;
  static constexpr int kRetries = 30;

  TrayIcon() = default;
  explicit TrayIcon(Notify notify) : notify_(std::move(notify)) {}
  ~TrayIcon();
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

  // Adds the icon to the notification area, drawn from the icon resource `icon_id` of
  // `instance` at the small-icon size for `dpi` (the notification area's); its messages reach
  // `owner` as `message`.
  // An add that fails is tried again on the retry timer; the first failure goes to `log`.
  void create(HWND owner, UINT message, HINSTANCE instance, int icon_id, UINT dpi, Click on_click, Log log = {});
  [[nodiscard]] bool exists() const { return owner_ != nullptr; }
  // Whether the notification area has the icon, as far as Windows said.
  [[nodiscard]] bool shown() const { return shown_; }

  // The owner's kRetryTimer elapsed.
  void retry_timer_elapsed();

  // The notification area's DPI is now `dpi`: where that asks for another small-icon size,
  // the icon is drawn anew at it and replaced in place.
  void set_dpi(UINT dpi);

  // Replaces the menu. A menu that is open at that moment stays as it is until it closes.
  void set_menu(const TrayMenu& menu);

  // The icon's message (the lParam of `message`): both mouse buttons open the menu.
  void handle_callback(LPARAM event);

  // Explorer started again (the TaskbarCreated message): the icon is added anew (and
  // retried on the timer when that fails too).
  void readd();

  void destroy();

 private:
  bool add();
  void add_or_retry();
  void stop_retries();
  void show_menu();

  Notify notify_ = [](DWORD message, NOTIFYICONDATAW* data) { return ::Shell_NotifyIconW(message, data); };
  Log log_;
  bool shown_ = false;
  bool failure_told_ = false;
  int retries_left_ = 0;

  HWND owner_ = nullptr;
  UINT message_ = 0;
  HINSTANCE instance_ = nullptr;
  int icon_id_ = 0;
  HICON icon_ = nullptr;  // ours: destroyed when replaced and with the icon
  int icon_size_ = 0;
  Click on_click_;
  NativeMenu menu_;
  bool menu_open_ = false;
};

}  // namespace md::win32
