// Works the running program's window and tray menu the way a user would, for the black-box
// tests under Wine (run on the program's own desktop):
//   desktop_probe.exe window
// minimises and restores the main window, hides and shows it, and moves it, each step once
// the one before has taken effect ("done: window" at the end);
//   desktop_probe.exe tray-quit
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

// Each window operation as the user makes it, waiting (bounded) until the window shows it.
int work_window(HWND main_window) {
  struct Step {
    const char* name;
    int show;
    bool (*done)(HWND);
  };
  const Step steps[] = {
      {"minimise", SW_MINIMIZE, [](HWND w) { return ::IsIconic(w) != FALSE; }},
      {"restore", SW_RESTORE, [](HWND w) { return ::IsIconic(w) == FALSE && ::IsWindowVisible(w) != FALSE; }},
      {"hide", SW_HIDE, [](HWND w) { return ::IsWindowVisible(w) == FALSE; }},
      {"show", SW_SHOW, [](HWND w) { return ::IsWindowVisible(w) != FALSE; }},
  };
  for (const Step& step : steps) {
    ::ShowWindow(main_window, step.show);
    if (wait_for([&] { return step.done(main_window) ? main_window : nullptr; }) == nullptr) {
      say(std::string("error: the window did not ") + step.name);
      return 4;
    }
    say(std::string("step: ") + step.name);
  }
  RECT frame{};
  ::GetWindowRect(main_window, &frame);
  ::SetWindowPos(main_window, nullptr, frame.left + 40, frame.top + 30, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  say("step: move");
  say("done: window");
  return 0;
}

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode != "window" && mode != "tray-quit") {
    say("usage: desktop_probe.exe window|tray-quit");
    return 1;
  }
  HWND control = wait_for([] { return ::FindWindowW(L"MorrowdeskControlWindow", nullptr); });
  HWND main_window = wait_for([] { return ::FindWindowW(L"MorrowdeskMainWindow", nullptr); });
  if (control == nullptr || main_window == nullptr) {
    say("error: the program's windows did not appear");
    return 2;
  }
  if (mode == "window") return work_window(main_window);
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
