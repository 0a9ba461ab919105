#include "shell/win32/tray_icon.hpp"

#include <shellapi.h>

#include <string>

#include "core/util/diagnostics.hpp"

namespace md::win32 {
namespace {

constexpr UINT kIconId = 1;

// The notification area shows small icons: their size at its DPI.
int small_icon_size(UINT dpi) { return ::GetSystemMetricsForDpi(SM_CXSMICON, dpi); }

HMENU build_menu(const std::vector<NativeMenuEntry>& entries) {
  HMENU menu = ::CreatePopupMenu();
  if (menu == nullptr) return nullptr;
  for (const NativeMenuEntry& entry : entries) {
    UINT flags = static_cast<UINT>(MF_STRING) | static_cast<UINT>(entry.enabled ? MF_ENABLED : MF_GRAYED);
    UINT_PTR id = entry.command;
    if (entry.is_submenu()) {
      HMENU child = build_menu(entry.children);
      if (child == nullptr) continue;
      flags |= static_cast<UINT>(MF_POPUP);
      id = reinterpret_cast<UINT_PTR>(child);
    } else if (entry.checked) {
      flags |= static_cast<UINT>(MF_CHECKED);
    }
    if (::AppendMenuW(menu, flags, id, entry.text.c_str()) == FALSE && entry.is_submenu()) {
      ::DestroyMenu(reinterpret_cast<HMENU>(id));  // NOLINT(performance-no-int-to-ptr)
    }
  }
  return menu;
}

}  // namespace

HICON load_icon_resource(HINSTANCE instance, int id, int size) {
  auto* icon =
      static_cast<HICON>(::LoadImageW(instance, MAKEINTRESOURCEW(id), IMAGE_ICON, size, size, LR_DEFAULTCOLOR));
  if (icon != nullptr) return icon;
  // The system's icon is shared and must not be destroyed: the caller gets a copy of its own.
  HICON system_icon = ::LoadIconW(nullptr, IDI_APPLICATION);  // NOLINT: the system's own icon
  return static_cast<HICON>(::CopyImage(system_icon, IMAGE_ICON, size, size, 0));
}

TrayIcon::~TrayIcon() { destroy(); }

void TrayIcon::create(HWND owner, UINT message, HINSTANCE instance, int icon_id, UINT dpi, Click on_click, Log log) {
  if (owner_ != nullptr) return;
  owner_ = owner;
  message_ = message;
  instance_ = instance;
  icon_id_ = icon_id;
  icon_size_ = small_icon_size(dpi);
  icon_ = load_icon_resource(instance_, icon_id_, icon_size_);
  on_click_ = std::move(on_click);
  log_ = std::move(log);
  add_or_retry();
}

// At sign-in the taskbar may exist but not answer yet: the add times out and no
// TaskbarCreated follows. An add that timed out may still have succeeded, so the icon is
// first modified, and added only when there is none.
bool TrayIcon::add() {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = owner_;
  data.uID = kIconId;
  // No tooltip: the icon carries its image and its menu only.
  data.uFlags = NIF_MESSAGE | NIF_ICON;
  data.uCallbackMessage = message_;
  data.hIcon = icon_;
  shown_ = notify_(NIM_MODIFY, &data) != FALSE || notify_(NIM_ADD, &data) != FALSE;
  return shown_;
}

void TrayIcon::add_or_retry() {
  if (add()) {
    stop_retries();
    return;
  }
  if (!failure_told_) {
    failure_told_ = true;
    const std::string line = "the tray icon could not be added (error " + std::to_string(::GetLastError()) +
                             "); trying again every 2 seconds for a minute, then when the taskbar starts";
    report_diagnostic(line);
    if (log_) log_(line);
  }
  if (retries_left_ == 0) {
    retries_left_ = kRetries;
    ::SetTimer(owner_, kRetryTimer, kRetryIntervalMs, nullptr);
  }
}

void TrayIcon::retry_timer_elapsed() {
  if (owner_ == nullptr || shown_ || retries_left_ <= 0) {
    stop_retries();
    return;
  }
  // Shown now, or a minute of tries is over and TaskbarCreated brings it.
  if (add() || --retries_left_ <= 0) stop_retries();
}

void TrayIcon::stop_retries() {
  retries_left_ = 0;
  if (owner_ != nullptr) ::KillTimer(owner_, kRetryTimer);
}

void TrayIcon::readd() {
  if (owner_ == nullptr) return;
  stop_retries();
  add_or_retry();
}

void TrayIcon::set_dpi(UINT dpi) {
  const int size = small_icon_size(dpi);
  if (owner_ == nullptr || size == icon_size_) return;
  HICON icon = load_icon_resource(instance_, icon_id_, size);
  if (icon == nullptr) return;
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = owner_;
  data.uID = kIconId;
  // The image alone changes; still no tooltip.
  data.uFlags = NIF_ICON;
  data.hIcon = icon;
  // Without a notification area right now the new image goes in with the next readd().
  (void)notify_(NIM_MODIFY, &data);
  if (icon_ != nullptr) ::DestroyIcon(icon_);
  icon_ = icon;
  icon_size_ = size;
}

void TrayIcon::set_menu(const TrayMenu& menu) {
  if (owner_ == nullptr) return;
  menu_ = plan_native_menu(menu);
}

void TrayIcon::handle_callback(LPARAM event) {
  switch (LOWORD(event)) {
    case WM_LBUTTONUP:
    case WM_RBUTTONUP:
    case WM_CONTEXTMENU:
      show_menu();
      break;
    default:
      break;
  }
}

void TrayIcon::show_menu() {
  if (owner_ == nullptr || menu_open_) return;
  // The menu shown is this plan's, whatever replaces menu_ while it is open.
  const NativeMenu shown = menu_;
  HMENU menu = build_menu(shown.entries);
  if (menu == nullptr) return;
  POINT at{};
  ::GetCursorPos(&at);
  // Without this the menu does not close when the user clicks elsewhere.
  ::SetForegroundWindow(owner_);
  const UINT align = static_cast<UINT>(::GetSystemMetrics(SM_MENUDROPALIGNMENT) != 0 ? TPM_RIGHTALIGN : TPM_LEFTALIGN);
  menu_open_ = true;
  constexpr auto kFlags = static_cast<UINT>(TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON | TPM_BOTTOMALIGN);
  const BOOL chosen = ::TrackPopupMenuEx(menu, kFlags | align, at.x, at.y, owner_, nullptr);
  menu_open_ = false;
  ::PostMessageW(owner_, WM_NULL, 0, 0);
  ::DestroyMenu(menu);
  if (const auto id = shown.item_for(static_cast<unsigned>(chosen)); id && on_click_) on_click_(*id);
}

void TrayIcon::destroy() {
  if (owner_ == nullptr) return;
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = owner_;
  data.uID = kIconId;
  stop_retries();
  (void)notify_(NIM_DELETE, &data);
  shown_ = false;
  owner_ = nullptr;
  if (icon_ != nullptr) ::DestroyIcon(icon_);
  icon_ = nullptr;
  icon_size_ = 0;
}

}  // namespace md::win32
