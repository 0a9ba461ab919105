#include "shell/win32/win32_shell.hpp"

#include <objbase.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/app/app.hpp"
#include "core/context/settings_defaults.hpp"
#include "core/lifecycle/startup.hpp"
#include "core/tray/tray_actions.hpp"
#include "core/util/diagnostics.hpp"
#include "platform/win32/win32_text.hpp"
#include "shell/page/page_bridge.hpp"
#include "shell/win32/confirmation_dialog.hpp"
#include "shell/win32/desktop_open.hpp"
#include "shell/win32/main_window.hpp"
#include "shell/win32/message_box.hpp"
#include "shell/win32/resource_ids.h"

namespace md::win32 {
namespace {

constexpr wchar_t kMainClass[] = L"MorrowdeskMainWindow";
constexpr wchar_t kControlClass[] = L"MorrowdeskControlWindow";
constexpr wchar_t kWindowTitle[] = L"Morrowdesk";
// The page's own background, so the window never flashes white while it loads.
constexpr COLORREF kBackground = RGB(0x0f, 0x0f, 0x0f);
constexpr COLORREF kNoteText = RGB(0xd8, 0xd8, 0xd8);

constexpr UINT kRunTask = WM_APP + 1;
constexpr UINT kTrayMessage = WM_APP + 2;
constexpr UINT kEndLoop = WM_APP + 3;
constexpr UINT kFlush = WM_APP + 4;
constexpr UINT_PTR kSetupTimer = 1;

// What failed, with the system's reason when it gave one (without a display, Wine's window
// calls fail without one).
std::string failure_text(const std::string& what) {
  const DWORD code = ::GetLastError();
  return code != 0 ? what + ": " + system_error_text(code) : what + " (is there a desktop to show it on?)";
}

// Developer tools in the web view: only in builds configured for tests, and there only when
// MORROWDESK_WEB_INSPECTOR is set.
bool web_inspector_wanted() { return defaults::kTestSettings && std::getenv("MORROWDESK_WEB_INSPECTOR") != nullptr; }

}  // namespace

// The window procedures. All run on the UI thread.
struct Win32Shell::Procedures {
  static Win32Shell* shell_of(HWND window, UINT message, LPARAM lparam) {
    if (message == WM_NCCREATE) {
      auto* shell = static_cast<Win32Shell*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
      ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(shell));
      return shell;
    }
    return reinterpret_cast<Win32Shell*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  }

  static LRESULT CALLBACK main(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    Win32Shell* shell = shell_of(window, message, lparam);
    if (shell == nullptr) return ::DefWindowProcW(window, message, wparam, lparam);
    switch (message) {
      case WM_SIZE:
        shell->resize_page();
        // A minimised window draws no page; any other size shows it again, unless hidden.
        if (shell->page_ && wparam == SIZE_MINIMIZED) {
          shell->page_->set_visible(false);
        } else if (shell->page_ && ::IsWindowVisible(window) != FALSE) {
          shell->page_->set_visible(true);
        }
        return 0;
      case WM_SHOWWINDOW:
        // Shown, or hidden (a window that comes back minimised stays without a drawn page).
        if (shell->page_) shell->page_->set_visible(wparam != FALSE && ::IsIconic(window) == FALSE);
        return ::DefWindowProcW(window, message, wparam, lparam);
      case WM_MOVE:
        if (shell->page_) shell->page_->parent_moved();
        return 0;
      case WM_SETFOCUS:
        if (shell->page_) shell->page_->focus();
        return 0;
      case WM_CLOSE:
        // Core decides: hidden unless the program is quitting.
        if (handle_window_close(shell->app())) ::DestroyWindow(window);
        return 0;
      case WM_DESTROY:
        shell->page_closed();
        shell->page_.reset();
        shell->window_ = nullptr;
        shell->window_exists_ = false;
        return 0;
      case WM_DPICHANGED: {
        // Another screen or scale: the size Windows suggests for it, icons drawn for it.
        take_suggested_bounds(window, *reinterpret_cast<const RECT*>(lparam));
        // SetWindowPos sends WM_SIZE only when the size in pixels changed; the page takes the
        // new bounds either way.
        shell->resize_page();
        shell->icons_.set(shell->window_, shell->instance_, MORROWDESK_ICON, LOWORD(wparam));
        // A change of scale may be the main screen's too, where the notification area is.
        shell->tray_.set_dpi(shell->tray_dpi());
        return 0;
      }
      case WM_CTLCOLORSTATIC: {
        // The note where there is no page: light text on the page's background.
        auto* dc = reinterpret_cast<HDC>(wparam);
        ::SetTextColor(dc, kNoteText);
        ::SetBkColor(dc, kBackground);
        return static_cast<LRESULT>(::GetClassLongPtrW(window, GCLP_HBRBACKGROUND));
      }
      default:
        return ::DefWindowProcW(window, message, wparam, lparam);
    }
  }

  static LRESULT CALLBACK control(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    Win32Shell* shell = shell_of(window, message, lparam);
    if (shell == nullptr) return ::DefWindowProcW(window, message, wparam, lparam);
    if (message == shell->taskbar_created_ && message != 0) {
      shell->tray_.readd();
      // The web view needs a running Explorer: a page that gave up before it ran gets one
      // more try now.
      if (!shell->page_retried_on_taskbar_ && shell->start_page_again()) shell->page_retried_on_taskbar_ = true;
      return 0;
    }
    switch (message) {
      case kRunTask:
        shell->ui_.run_one();
        return 0;
      case kFlush:
        shell->flush_page();
        return 0;
      case kTrayMessage:
        shell->tray_.handle_callback(lparam);
        return 0;
      case kEndLoop:
        ::PostQuitMessage(0);
        return 0;
      case WM_TIMER:
        if (wparam == kSetupTimer) {
          ::KillTimer(window, kSetupTimer);
          shell->setup_fallback_elapsed();
        } else if (wparam == TrayIcon::kRetryTimer) {
          shell->tray_.retry_timer_elapsed();
        }
        return 0;
      case WM_DPICHANGED:
        // The main screen's scale changed (this window sits there, sizeless): the tray icon
        // follows it.
        shell->tray_.set_dpi(shell->tray_dpi());
        return 0;
      case WM_DISPLAYCHANGE:
      case WM_SETTINGCHANGE:
        // Screens or their settings changed; the tray icon is redrawn only when its size did.
        shell->tray_.set_dpi(shell->tray_dpi());
        return ::DefWindowProcW(window, message, wparam, lparam);
      case WM_QUERYENDSESSION:
        return TRUE;
      case WM_ENDSESSION:
        // Windows ends the process once this returns: the orderly exit runs now, so the
        // server does not outlive the session's end.
        if (wparam != FALSE && !shell->exit_step_done_) {
          shell->exit_step_done_ = true;
          run_exit_step(shell->app());
        }
        return 0;
      default:
        return ::DefWindowProcW(window, message, wparam, lparam);
    }
  }
};

Win32Shell::Win32Shell(App& app) : PageEngine(app) {}

Win32Shell::~Win32Shell() {
  tray_.destroy();
  page_.reset();
  if (window_ != nullptr) ::DestroyWindow(window_);
  if (control_ != nullptr) ::DestroyWindow(control_);
}

bool Win32Shell::on_ui_thread_impl() const { return ui_.on_ui_thread(); }

// ------------------------------------------------------------------------------ run

int Win32Shell::run() {
  ui_.bind_to_current_thread();
  instance_ = ::GetModuleHandleW(nullptr);
  // The web view and the shell's own calls want a single-threaded apartment here.
  const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  if (const Status created = create_windows(); !created) {
    write_stderr("morrowdesk-installer: failed to start: " + created.error() + "\n");
    if (SUCCEEDED(com)) ::CoUninitialize();
    return 1;
  }
  if (exit_requested()) ::PostQuitMessage(0);
  // The set-up step waits for the page, or runs after a while without it; without a page
  // there is nothing to wait for.
  start_page(page_ && page_->shows_page());

  MSG message{};
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }

  stop_page();
  // Queued and later tasks are dropped (their captures released).
  ui_.close();
  const int code = exit_code();
  if (!exit_step_done_) {
    exit_step_done_ = true;
    run_exit_step(app());
  }
  tray_.destroy();
  page_.reset();
  if (SUCCEEDED(com)) ::CoUninitialize();
  return code;
}

Status Win32Shell::create_windows() {
  taskbar_created_ = ::RegisterWindowMessageW(L"TaskbarCreated");

  WNDCLASSEXW control_class{};
  control_class.cbSize = sizeof control_class;
  control_class.lpfnWndProc = Procedures::control;
  control_class.hInstance = instance_;
  control_class.lpszClassName = kControlClass;
  WNDCLASSEXW main_class{};
  main_class.cbSize = sizeof main_class;
  main_class.style = CS_HREDRAW | CS_VREDRAW;
  main_class.lpfnWndProc = Procedures::main;
  main_class.hInstance = instance_;
  // The icons come with the window, drawn for its DPI (WindowIcons).
  main_class.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);  // NOLINT: the system's own cursor
  main_class.hbrBackground = ::CreateSolidBrush(kBackground);
  main_class.lpszClassName = kMainClass;
  if (::RegisterClassExW(&control_class) == 0 || ::RegisterClassExW(&main_class) == 0) {
    return fail(failure_text("cannot register the window classes"));
  }

  // A top-level window that is never shown: message-only windows miss Explorer's
  // TaskbarCreated broadcast.
  HWND control = ::CreateWindowExW(WS_EX_TOOLWINDOW, kControlClass, L"Morrowdesk control", WS_POPUP, 0, 0, 0, 0,
                                   nullptr, nullptr, instance_, this);
  if (control == nullptr) return fail(failure_text("cannot create the program's hidden window"));
  // Explorer runs with fewer rights than this program: its TaskbarCreated gets through only
  // when let in.
  ::ChangeWindowMessageFilterEx(control, taskbar_created_, MSGFLT_ALLOW, nullptr);

  // Made hidden on the main screen, then sized for the DPI it has there and shown.
  RECT work{};
  ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  window_ = ::CreateWindowExW(0, kMainClass, kWindowTitle, kMainWindowStyle, work.left, work.top, kMainWindowWidth,
                              kMainWindowHeight, nullptr, nullptr, instance_, this);
  if (window_ == nullptr) return fail(failure_text("cannot create the main window"));
  window_exists_ = true;
  place_main_window(window_);
  icons_.set(window_, instance_, MORROWDESK_ICON, dpi_of(window_));

  PageHost::Events events;
  events.message = [this](const std::string& source, const std::string& text) { page_message(source, text); };
  events.document_started = [this] { page_document_started(); };
  events.open_in_browser = [this](const std::string& url) { open_in_browser(url); };
  // The host shows the note in the window and writes its text to standard error itself.
  events.page_unavailable = [this](const std::string& /*note*/) { page_unavailable(); };
  PageHostOptions options{.window = window_,
                          .bridge_script = page::webview2_bridge_script(
                              page::BridgeConfig{.help_docs_url = app().settings.help_docs_url()})};
  options.dev_tools = web_inspector_wanted();
  page_ = create_page_host(options, std::move(events));

  ::ShowWindow(window_, SW_SHOWNORMAL);
  ::UpdateWindow(window_);

  control_ = control;
  // One message per task, so window, tray and page messages interleave with them. Tasks
  // posted before the loop existed are asked for now.
  ui_.set_wake([control] { ::PostMessageW(control, kRunTask, 0, 0); });
  return {};
}

void Win32Shell::arm_fallback_impl(unsigned ms) {
  if (control_ != nullptr) ::SetTimer(control_, kSetupTimer, ms, nullptr);
}

void Win32Shell::cancel_fallback_impl() {
  if (control_ != nullptr) ::KillTimer(control_, kSetupTimer);
}

// ------------------------------------------------------------------------------ UI queue

void Win32Shell::post_ui(std::function<void()> task) { ui_.post(std::move(task)); }

// ------------------------------------------------------------------------------ the page

bool Win32Shell::wake_flush_impl() {
  const HWND control = control_;
  return control != nullptr && ::PostMessageW(control, kFlush, 0, 0) != FALSE;
}

void Win32Shell::deliver_reply_impl(std::uint64_t id, const CommandResult& result) {
  if (page_) page_->post(page::reply_message(id, result));
}

void Win32Shell::deliver_events_impl(const page::PageEvents& events) {
  if (page_) page_->post(page::events_message(events));
}

// ------------------------------------------------------------------------------ window

void Win32Shell::window(WindowAction action) {
  ui_.run_or_post([this, action] { apply_window_action(action); });
}

void Win32Shell::resize_page() {
  if (!page_ || window_ == nullptr) return;
  RECT bounds{};
  ::GetClientRect(window_, &bounds);
  page_->resize(bounds);
}

void Win32Shell::apply_window_action(WindowAction action) {
  if (window_ == nullptr) return;
  switch (action) {
    case WindowAction::Unminimize:
      if (::IsIconic(window_) != FALSE) ::ShowWindow(window_, SW_RESTORE);
      break;
    case WindowAction::Show:
      // Showing the window (the tray's "Show") is also how the user asks for a page that
      // gave up to be tried again.
      (void)start_page_again();
      ::ShowWindow(window_, SW_SHOW);
      break;
    case WindowAction::Focus:
      ::SetForegroundWindow(window_);
      ::SetFocus(window_);
      break;
    case WindowAction::Hide:
      ::ShowWindow(window_, SW_HIDE);
      break;
  }
}

bool Win32Shell::start_page_again() {
  if (!page_ || page_->shows_page()) return false;
  // Before the host starts: a host that gives up again at once reports it in the meantime.
  page_coming_again();
  if (page_->start_again()) return true;
  page_unavailable();
  return false;
}

// ------------------------------------------------------------------------------ tray

void Win32Shell::create_tray() {
  ui_.run_or_post([this] {
    if (control_ == nullptr) return;
    tray_.create(
        control_, kTrayMessage, instance_, MORROWDESK_ICON, tray_dpi(),
        [this](const std::string& id) {
          // Clicks join the UI queue, in order with the page's commands.
          post_ui([this, id] { handle_tray_click(app(), id); });
        },
        [this](const std::string& line) { app().install_log.append(line); });
  });
}

UINT Win32Shell::tray_dpi() const {
  // The notification area is on the main screen's taskbar. The hidden control window sits at
  // that screen's origin, so its DPI is the screen's, now: the system DPI is fixed when the
  // session begins and misses a change of scale made later.
  return dpi_of(control_);
}

void Win32Shell::set_tray_menu(const TrayMenu& menu) {
  ui_.run_or_post([this, menu] { tray_.set_menu(menu); });
}

// ------------------------------------------------------------------------------ message boxes

DialogAnswer Win32Shell::ask_impl(DialogKind kind, std::string_view title, std::string_view message) {
  // The box runs its own message loop on the asking thread, which alone waits for it.
  const int result =
      ::MessageBoxW(nullptr, to_wide_lossy(message).c_str(), to_wide_lossy(title).c_str(), message_box_style(kind));
  return message_box_answer(result);
}

DialogAnswer Win32Shell::confirm(const Confirmation& question) {
  if (on_ui_thread_impl()) {
    report_diagnostic("a confirmation was asked for on the UI thread; it cannot wait there");
    return DialogAnswer::None;
  }
  // A dropped task (the program is ending) breaks the promise: no answer.
  auto answer = std::make_shared<std::promise<DialogAnswer>>();
  std::future<DialogAnswer> answered = answer->get_future();
  post_ui([this, question, answer] {
    const HWND owner = window_exists_ ? window_ : nullptr;
    answer->set_value(show_confirmation(owner, question));
  });
  try {
    return answered.get();
  } catch (const std::future_error&) {
    return DialogAnswer::None;
  }
}

void Win32Shell::inform(std::string_view title, std::string_view message) {
  // Nobody waits for an information box: it gets a thread of its own, which ends with it
  // (or with the program).
  try {
    std::thread([title = to_wide_lossy(title), text = to_wide_lossy(message)] {
      ::MessageBoxW(nullptr, text.c_str(), title.c_str(), message_box_style(DialogKind::Info));
    }).detach();
  } catch (const std::system_error& error) {
    report_diagnostic(std::string("cannot show a message box: ") + error.what());
  }
}

// ------------------------------------------------------------------------------ opener

Status Win32Shell::open_web_address_impl(const std::string& address) {
  const auto target = to_wide(address);
  if (!target.ok()) return fail("refused to open '" + address + "': " + target.error());
  // This program runs elevated, and a browser it started itself would too, with the page it
  // opens able to act with administrator rights: the address goes to Explorer's desktop,
  // which starts the browser with the user's ordinary rights. The desktop wants COM on the
  // calling thread; a short thread of its own has it whatever the caller's apartment is.
  bool through_desktop = false;
  try {
    std::thread([&through_desktop, &target] {
      const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
      through_desktop = SUCCEEDED(com) && open_through_desktop(target.value());
      if (SUCCEEDED(com)) ::CoUninitialize();
    }).join();
  } catch (const std::system_error& error) {
    return fail(std::string("cannot open the address: ") + error.what());
  }
  if (through_desktop) return {};
  // Without the desktop (no Explorer running, another shell) the browser is never started
  // from here: the user gets the address to open, in a box of its own that nobody waits for.
  report_diagnostic("cannot open " + address + " through the desktop; it is shown for the user to open");
  try {
    std::thread([text = unopened_address_text(target.value())] {
      ::MessageBoxW(nullptr, text.c_str(), kWindowTitle, message_box_style(DialogKind::Info));
    }).detach();
  } catch (const std::system_error& error) {
    return fail(std::string("cannot show the address: ") + error.what());
  }
  return {};
}

// ------------------------------------------------------------------------------ exit

void Win32Shell::end_loop_impl() {
  if (const HWND control = control_; control != nullptr) ::PostMessageW(control, kEndLoop, 0, 0);
}

}  // namespace md::win32
