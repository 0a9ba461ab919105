#pragma once

#include <windows.h>

#include <functional>
#include <string>

#include "core/tray/tray_menu.hpp"
#include "shell/win32/native_menu.hpp"

namespace md::win32 {

// The notification-area icon and its popup menu, rebuilt whole from core's model each time.
// The icon belongs to a top-level window of the UI thread, which hands it the icon's
// messages (handle_callback) and Explorer's restarts (readd). UI thread only.
class TrayIcon {
 public:
  using Click = std::function<void(const std::string& id)>;

  TrayIcon() = default;
  ~TrayIcon();
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

  // Adds the icon to the notification area; its messages reach `owner` as `message`.
  void create(HWND owner, UINT message, HICON icon, Click on_click);
  [[nodiscard]] bool exists() const { return owner_ != nullptr; }

  // Replaces the menu. A menu that is open at that moment stays as it is until it closes.
  void set_menu(const TrayMenu& menu);

  // The icon's message (the lParam of `message`): both mouse buttons open the menu.
  void handle_callback(LPARAM event);

  // Explorer started again (the TaskbarCreated message): the icon is added anew.
  void readd();

  void destroy();

 private:
  bool add();
  void show_menu();

  HWND owner_ = nullptr;
  UINT message_ = 0;
  HICON icon_ = nullptr;
  Click on_click_;
  NativeMenu menu_;
  bool menu_open_ = false;
};

}  // namespace md::win32
