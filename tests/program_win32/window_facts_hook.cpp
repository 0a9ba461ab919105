// A window hook that desktop_probe sets on the program's UI thread, so that what only the
// program's own process can read about its main window is read there: the DPI Windows gives
// the window, its client size and the pixel size of each of its icons (the window's, asked
// with WM_GETICON, and its class's). The probe sends the main window the registered message
// "MorrowdeskWindowFacts" with its own window in wParam; the hook answers with one line of
// text in a WM_COPYDATA to that window:
//   dpi=144 client=1350x900 icon_big=48x48 icon_small=24x24 class_icon=48x48 class_icon_small=24x24
// An icon that is missing or unreadable reads 0x0.
#include <windows.h>

#include <string>

namespace {

// The size of the icon's image, from its colour bitmap (or its mask, twice as tall without one).
std::string icon_size(HICON icon) {
  ICONINFO info{};
  if (icon == nullptr || ::GetIconInfo(icon, &info) == FALSE) return "0x0";
  BITMAP bitmap{};
  const bool colour = info.hbmColor != nullptr;
  const int read = ::GetObjectW(colour ? info.hbmColor : info.hbmMask, sizeof bitmap, &bitmap);
  if (info.hbmColor != nullptr) ::DeleteObject(info.hbmColor);
  if (info.hbmMask != nullptr) ::DeleteObject(info.hbmMask);
  if (read == 0) return "0x0";
  return std::to_string(bitmap.bmWidth) + "x" + std::to_string(colour ? bitmap.bmHeight : bitmap.bmHeight / 2);
}

HICON window_icon(HWND window, WPARAM which) {
  return reinterpret_cast<HICON>(::SendMessageW(window, WM_GETICON, which, 0));
}

HICON class_icon(HWND window, int which) { return reinterpret_cast<HICON>(::GetClassLongPtrW(window, which)); }

std::string facts_of(HWND window) {
  RECT client{};
  ::GetClientRect(window, &client);
  return "dpi=" + std::to_string(::GetDpiForWindow(window)) + " client=" + std::to_string(client.right - client.left) +
         "x" + std::to_string(client.bottom - client.top) + " icon_big=" + icon_size(window_icon(window, ICON_BIG)) +
         " icon_small=" + icon_size(window_icon(window, ICON_SMALL)) +
         " class_icon=" + icon_size(class_icon(window, GCLP_HICON)) +
         " class_icon_small=" + icon_size(class_icon(window, GCLP_HICONSM));
}

}  // namespace

extern "C" __declspec(dllexport) LRESULT CALLBACK window_facts_hook(int code, WPARAM wparam, LPARAM lparam) {
  static const UINT facts_message = ::RegisterWindowMessageW(L"MorrowdeskWindowFacts");
  if (code == HC_ACTION) {
    const auto* sent = reinterpret_cast<const CWPSTRUCT*>(lparam);
    if (sent->message == facts_message && facts_message != 0) {
      const std::string text = facts_of(sent->hwnd);
      COPYDATASTRUCT data{};
      data.cbData = static_cast<DWORD>(text.size());
      data.lpData = const_cast<char*>(text.data());
      ::SendMessageW(reinterpret_cast<HWND>(sent->wParam), WM_COPYDATA, reinterpret_cast<WPARAM>(sent->hwnd),
                     reinterpret_cast<LPARAM>(&data));
    }
  }
  return ::CallNextHookEx(nullptr, code, wparam, lparam);
}
