#pragma once

#include <windows.h>

namespace md::win32 {

// The main window's frame and its inner size in logical pixels (96 per inch), scaled to its
// screen's DPI.
inline constexpr DWORD kMainWindowStyle = WS_OVERLAPPEDWINDOW;
inline constexpr int kMainWindowWidth = 900;
inline constexpr int kMainWindowHeight = 600;

// The DPI `window` is drawn at (the system's where it has none, or for a null window).
UINT dpi_of(HWND window);

// The main window's first place, before it is shown: the design size at the window's DPI,
// centred in the work area of its screen, never larger than that work area.
void place_main_window(HWND window);

// Another screen or scale (WM_DPICHANGED): the window takes the bounds Windows suggests.
void take_suggested_bounds(HWND window, const RECT& suggested);

// The main window's icons (its own and its class's) drawn at the sizes of a DPI. The icons
// are this object's to destroy: each set replaces the ones before, which are destroyed.
class WindowIcons {
 public:
  WindowIcons() = default;
  ~WindowIcons();
  WindowIcons(const WindowIcons&) = delete;
  WindowIcons& operator=(const WindowIcons&) = delete;

  // Icon resource `icon_id` of `instance`, drawn for `dpi`; nothing without a window.
  void set(HWND window, HINSTANCE instance, int icon_id, UINT dpi);

 private:
  HICON large_ = nullptr;
  HICON small_ = nullptr;
};

}  // namespace md::win32
