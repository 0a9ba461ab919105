/*
 * Sizes and places a window for the DPI of its screen and keeps the icons it shows.
 * place_main_window takes its scale from dpi_of, while take_suggested_bounds applies a rectangle
 * that is already scaled. WindowIcons holds the current pair of icons between calls of set and
 * destroys the last pair itself.
 */
#include "shell/win32/main_window.hpp"

#include <algorithm>

#include "shell/win32/tray_icon.hpp"

namespace md::win32 {

// The last fallback keeps the result above zero, so sizes scaled by it do not collapse.
UINT dpi_of(HWND window) {
  UINT dpi = window != nullptr ? ::GetDpiForWindow(window) : 0;
  if (dpi == 0) dpi = ::GetDpiForSystem();
  return dpi != 0 ? dpi : USER_DEFAULT_SCREEN_DPI;
}

void place_main_window(HWND window) {
  // 900 x 600 logical pixels of content, never larger than the work area.
  const UINT dpi = dpi_of(window);
  // At 144 DPI, 900 x 600 becomes 1350 x 900. AdjustWindowRectExForDpi then adds the frame around
  // it, which can make left and top negative, so the size below is taken as a difference.
  RECT frame{0, 0, ::MulDiv(kMainWindowWidth, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI),
             ::MulDiv(kMainWindowHeight, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI)};
  ::AdjustWindowRectExForDpi(&frame, kMainWindowStyle, FALSE, 0, dpi);
  MONITORINFO screen{};
  screen.cbSize = sizeof screen;
  if (::GetMonitorInfoW(::MonitorFromWindow(window, MONITOR_DEFAULTTOPRIMARY), &screen) == FALSE) {
    ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &screen.rcWork, 0);
  }
  const RECT& work = screen.rcWork;
  // A frame 920 wide in a work area 1920 wide starts 500 from its left edge; a wider frame than
  // the work area is cut to it and starts at the edge.
  const int width = std::min(frame.right - frame.left, work.right - work.left);
  const int height = std::min(frame.bottom - frame.top, work.bottom - work.top);
  ::SetWindowPos(window, nullptr, work.left + ((work.right - work.left) - width) / 2,
                 work.top + ((work.bottom - work.top) - height) / 2, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

void take_suggested_bounds(HWND window, const RECT& suggested) {
  ::SetWindowPos(window, nullptr, suggested.left, suggested.top, suggested.right - suggested.left,
                 suggested.bottom - suggested.top, SWP_NOZORDER | SWP_NOACTIVATE);
}

WindowIcons::~WindowIcons() {
  if (large_ != nullptr) ::DestroyIcon(large_);
  if (small_ != nullptr) ::DestroyIcon(small_);
}

void WindowIcons::set(HWND window, HINSTANCE instance, int icon_id, UINT dpi) {
  if (window == nullptr) return;
  HICON large = load_icon_resource(instance, icon_id, ::GetSystemMetricsForDpi(SM_CXICON, dpi));
  HICON little = load_icon_resource(instance, icon_id, ::GetSystemMetricsForDpi(SM_CXSMICON, dpi));
  // The title bar and the taskbar take the window's; Alt+Tab and others may ask the class.
  ::SendMessageW(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(large));
  ::SendMessageW(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(little));
  ::SetClassLongPtrW(window, GCLP_HICON, reinterpret_cast<LONG_PTR>(large));
  ::SetClassLongPtrW(window, GCLP_HICONSM, reinterpret_cast<LONG_PTR>(little));
  // The old icons go only after the window and its class have the new ones; earlier, both would
  // still refer to destroyed handles.
  if (large_ != nullptr) ::DestroyIcon(large_);
  if (small_ != nullptr) ::DestroyIcon(small_);
  large_ = large;
  small_ = little;
}

}  // namespace md::win32
