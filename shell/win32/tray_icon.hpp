#pragma once

#include <windows.h>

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

  TrayIcon() = default;
  ~TrayIcon();
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

  // Adds the icon to the notification area, drawn from the icon resource `icon_id` of
  // `instance` at the small-icon size for `dpi` (the notification area's); its messages reach
  // `owner` as `message`.
  void create(HWND owner, UINT message, HINSTANCE instance, int icon_id, UINT dpi, Click on_click);
  [[nodiscard]] bool exists() const { return owner_ != nullptr; }

  // The notification area's DPI is now `dpi`: where that asks for another small-icon size,
  // the icon is drawn anew at it and replaced in place.
  void set_dpi(UINT dpi);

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
  HINSTANCE instance_ = nullptr;
  int icon_id_ = 0;
  HICON icon_ = nullptr;  // ours: destroyed when replaced and with the icon
  int icon_size_ = 0;
  Click on_click_;
  NativeMenu menu_;
  bool menu_open_ = false;
};

}  // namespace md::win32
