// Works the running program's window and tray menu the way a user would, for the black-box
// tests under Wine (run on the program's own desktop):
//   tray_probe.exe
// prints the text the main window shows where there is no page ("note: ..."), opens the
// notification-area icon's menu (the icon's right-click message), prints each item of the
// menu ("item: ...", where the system lets another process read a menu; Wine does not), then
// chooses the last one, Quit, with the keyboard. Exit code 0 once Quit was chosen; every wait
// is bounded.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

constexpr DWORD kWaitMs = 60000;
constexpr UINT kTrayMessage = WM_APP + 2;  // the program's icon messages to its hidden window

std::string utf8(const std::wstring& text) {
  const int size =
      ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
  if (size > 0) {
    ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
  }
  return out;
}

void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

template <typename Find>
HWND wait_for(Find find) {
  const DWORD start = ::GetTickCount();
  while (::GetTickCount() - start < kWaitMs) {
    if (HWND found = find()) return found;
    ::Sleep(50);
  }
  return nullptr;
}

BOOL CALLBACK note_of(HWND child, LPARAM out) {
  wchar_t name[32];
  if (::GetClassNameW(child, name, 32) > 0 && std::wstring(name) == L"Static") {
    wchar_t text[2048];
    const int length = ::GetWindowTextW(child, text, 2048);
    *reinterpret_cast<std::wstring*>(out) = std::wstring(text, length > 0 ? static_cast<std::size_t>(length) : 0);
    return FALSE;
  }
  return TRUE;
}

}  // namespace

int main() {
  HWND control = wait_for([] { return ::FindWindowW(L"MorrowdeskControlWindow", nullptr); });
  HWND main_window = wait_for([] { return ::FindWindowW(L"MorrowdeskMainWindow", nullptr); });
  if (control == nullptr || main_window == nullptr) {
    say("error: the program's windows did not appear");
    return 2;
  }
  std::wstring note;
  ::EnumChildWindows(main_window, note_of, reinterpret_cast<LPARAM>(&note));
  for (wchar_t& c : note) {
    if (c == L'\r' || c == L'\n') c = L' ';
  }
  say("note: " + utf8(note));

  // The icon's right click opens the menu; the program builds it from core's model.
  ::PostMessageW(control, kTrayMessage, 0, WM_RBUTTONUP);
  HWND popup = wait_for([] {
    HWND menu = ::FindWindowW(L"#32768", nullptr);
    return menu != nullptr && ::IsWindowVisible(menu) != FALSE ? menu : nullptr;
  });
  if (popup == nullptr) {
    say("error: the tray menu did not open");
    return 3;
  }
  auto* menu = reinterpret_cast<HMENU>(::SendMessageW(popup, MN_GETHMENU, 0, 0));
  const int count = menu != nullptr ? ::GetMenuItemCount(menu) : 0;
  for (int i = 0; i < count; ++i) {
    wchar_t text[256];
    const int length = ::GetMenuStringW(menu, static_cast<UINT>(i), text, 256, MF_BYPOSITION);
    if (length > 0) say("item: " + utf8(std::wstring(text, static_cast<std::size_t>(length))));
  }
  // Up from no selection is the last item, Quit; Enter chooses it.
  ::PostMessageW(popup, WM_KEYDOWN, VK_UP, 0);
  ::PostMessageW(popup, WM_KEYUP, VK_UP, 0);
  ::PostMessageW(popup, WM_KEYDOWN, VK_RETURN, 0);
  ::PostMessageW(popup, WM_KEYUP, VK_RETURN, 0);
  say("chose: the last item");
  return 0;
}
