// Works the running program's window and tray menu the way a user would, for the black-box
// tests under Wine (run on the program's own desktop):
//   desktop_probe.exe window
// minimises and restores the main window, hides and shows it, and moves it, each step once
// the one before has taken effect ("done: window" at the end);
//   desktop_probe.exe tray-quit
// prints the text the main window shows where there is no page ("note: ..."), opens the
// notification-area icon's menu (the icon's right-click message), prints each item of the
// menu ("item: ...", where the system lets another process read a menu; Wine does not), then
// chooses the last one, Quit, with the keyboard. Exit code 0 once Quit was chosen;
//   desktop_probe.exe window-facts
// waits until the main window is shown, then has window_facts_hook.dll (beside the probe),
// set on the program's UI thread, read the window's DPI, client size and icon sizes in the
// program's own process ("facts: dpi=... client=WxH icon_big=WxH icon_small=WxH class_icon=WxH
// class_icon_small=WxH") and prints the icon sizes Windows asks for at that DPI ("metrics:
// icon=N small_icon=N");
//   desktop_probe.exe address-box
// waits for the program's message box titled "Morrowdesk", prints its text ("box: ...", line
// ends shown as " | ") and closes it with its OK button ("closed: box"). Every wait is bounded.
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

// Every text of a box's static controls (the icon's is empty), one after the other.
BOOL CALLBACK texts_of(HWND child, LPARAM out) {
  wchar_t name[32];
  if (::GetClassNameW(child, name, 32) > 0 && std::wstring(name) == L"Static") {
    wchar_t text[2048];
    const int length = ::GetWindowTextW(child, text, 2048);
    if (length > 0) *reinterpret_cast<std::wstring*>(out) += std::wstring(text, static_cast<std::size_t>(length));
  }
  return TRUE;
}

}  // namespace

// Reads the program's message box and answers it as a user would.
int address_box() {
  HWND box = wait_for([] {
    HWND found = ::FindWindowW(L"#32770", L"Morrowdesk");
    return found != nullptr && ::IsWindowVisible(found) != FALSE ? found : nullptr;
  });
  if (box == nullptr) {
    say("error: no message box appeared");
    return 8;
  }
  std::wstring text;
  ::EnumChildWindows(box, texts_of, reinterpret_cast<LPARAM>(&text));
  std::string shown;
  for (const char c : utf8(text)) {
    if (c == '\n') {
      shown += " | ";
    } else if (c != '\r') {
      shown += c;
    }
  }
  say("box: " + shown);
  ::PostMessageW(box, WM_COMMAND, IDOK, 0);
  if (wait_for([&] { return ::IsWindow(box) == FALSE ? box : nullptr; }) == nullptr) {
    say("error: the box did not close");
    return 9;
  }
  say("closed: box");
  return 0;
}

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

// The text the hook sends back (WM_COPYDATA to the probe's own window).
std::string g_facts;

LRESULT CALLBACK facts_receiver(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_COPYDATA) {
    const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
    g_facts.assign(static_cast<const char*>(data->lpData), data->cbData);
    return TRUE;
  }
  return ::DefWindowProcW(window, message, wparam, lparam);
}

// Asks the hook, run inside the program on its UI thread, for the main window's facts.
int window_facts(HWND main_window) {
  // Its first place is set before it is shown.
  if (wait_for([&] { return ::IsWindowVisible(main_window) != FALSE ? main_window : nullptr; }) == nullptr) {
    say("error: the main window was not shown");
    return 5;
  }
  wchar_t path[MAX_PATH];
  const DWORD length = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring hook_path(path, length);
  hook_path = hook_path.substr(0, hook_path.find_last_of(L'\\') + 1) + L"window_facts_hook.dll";
  HMODULE hook_library = ::LoadLibraryW(hook_path.c_str());
  auto hook_procedure =
      hook_library != nullptr
          ? reinterpret_cast<HOOKPROC>(reinterpret_cast<void*>(::GetProcAddress(hook_library, "window_facts_hook")))
          : nullptr;
  WNDCLASSW receiver_class{};
  receiver_class.lpfnWndProc = facts_receiver;
  receiver_class.hInstance = ::GetModuleHandleW(nullptr);
  receiver_class.lpszClassName = L"MorrowdeskProbeFacts";
  ::RegisterClassW(&receiver_class);
  HWND receiver = ::CreateWindowExW(0, L"MorrowdeskProbeFacts", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                    receiver_class.hInstance, nullptr);
  if (hook_procedure == nullptr || receiver == nullptr) {
    say("error: cannot load window_facts_hook.dll or make the probe's window");
    return 6;
  }
  const DWORD thread = ::GetWindowThreadProcessId(main_window, nullptr);
  HHOOK hook = ::SetWindowsHookExW(WH_CALLWNDPROC, hook_procedure, hook_library, thread);
  if (hook == nullptr) {
    say("error: cannot set the hook on the program's thread");
    return 6;
  }
  // While this waits, the hook's WM_COPYDATA reaches the receiver.
  DWORD_PTR ignored = 0;
  ::SendMessageTimeoutW(main_window, ::RegisterWindowMessageW(L"MorrowdeskWindowFacts"),
                        reinterpret_cast<WPARAM>(receiver), 0, SMTO_ABORTIFHUNG, kWaitMs / 2, &ignored);
  ::UnhookWindowsHookEx(hook);
  ::DestroyWindow(receiver);
  unsigned dpi = 0;
  if (g_facts.empty() || std::sscanf(g_facts.c_str(), "dpi=%u", &dpi) != 1) {
    say("error: the hook did not answer");
    return 7;
  }
  say("facts: " + g_facts);
  say("metrics: icon=" + std::to_string(::GetSystemMetricsForDpi(SM_CXICON, dpi)) +
      " small_icon=" + std::to_string(::GetSystemMetricsForDpi(SM_CXSMICON, dpi)));
  return 0;
}

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode != "window" && mode != "tray-quit" && mode != "window-facts" && mode != "address-box") {
    say("usage: desktop_probe.exe window|tray-quit|window-facts|address-box");
    return 1;
  }
  if (mode == "address-box") return address_box();
  HWND control = wait_for([] { return ::FindWindowW(L"MorrowdeskControlWindow", nullptr); });
  HWND main_window = wait_for([] { return ::FindWindowW(L"MorrowdeskMainWindow", nullptr); });
  if (control == nullptr || main_window == nullptr) {
    say("error: the program's windows did not appear");
    return 2;
  }
  if (mode == "window") return work_window(main_window);
  if (mode == "window-facts") return window_facts(main_window);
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
