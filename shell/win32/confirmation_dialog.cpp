/*
 * Puts a question with an accepting and a cancelling button to the user and turns the button
 * pressed into a DialogAnswer. show_confirmation finds TaskDialogIndirect at run time and uses
 * MessageBoxW when the lookup gives null. On the task dialog path a DialogState on its stack
 * reaches dialog_events through lpCallbackData, and that callback holds the accepting button back
 * until the delay has passed. Both paths end in answer_of.
 */
#include "shell/win32/confirmation_dialog.hpp"

#include <commctrl.h>

#include <string>

#include "platform/win32/system_dll.hpp"
#include "platform/win32/win32_text.hpp"

namespace md::win32 {
namespace {

using TaskDialogIndirectFn = HRESULT(WINAPI*)(const TASKDIALOGCONFIG*, int*, int*, BOOL*);

// Task dialogs are in version 6 of the common controls, which the program's manifest
// selects: the manifest's redirection decides which comctl32.dll that is, and the search
// never looks beside the program.
TaskDialogIndirectFn task_dialog_function() {
  // Looked up once; a failed lookup is remembered as null too. The SystemDll object is static so
  // that it is not destroyed after the first call while the pointer stays in use.
  static const TaskDialogIndirectFn function = [] {
    static SystemDll comctl32("comctl32.dll");
    TaskDialogIndirectFn found = nullptr;
    return comctl32.find("TaskDialogIndirect", found) ? found : TaskDialogIndirectFn{};
  }();
  return function;
}

struct DialogState {
  UINT accept_delay_ms = 0;
  bool accept_enabled = false;
  const std::function<void(HWND)>* on_shown = nullptr;
};

HRESULT CALLBACK dialog_events(HWND dialog, UINT note, WPARAM wparam, LPARAM /*lparam*/, LONG_PTR data) {
  auto* state = reinterpret_cast<DialogState*>(data);
  switch (note) {
    case TDN_CREATED:
      state->accept_enabled = state->accept_delay_ms == 0;
      if (!state->accept_enabled) ::SendMessageW(dialog, TDM_ENABLE_BUTTON, IDOK, FALSE);
      // The program mostly lives in the tray: the question comes to the front.
      ::SetForegroundWindow(dialog);
      if (*state->on_shown) (*state->on_shown)(dialog);
      break;
    case TDN_TIMER:
      // wparam: milliseconds since the dialog was created.
      if (!state->accept_enabled && wparam >= state->accept_delay_ms) {
        // The flag makes this happen once. With a delay of 1000, a tick at 900 leaves the button
        // disabled and one at 1100 enables it.
        state->accept_enabled = true;
        ::SendMessageW(dialog, TDM_ENABLE_BUTTON, IDOK, TRUE);
      }
      break;
    default:
      break;
  }
  // For TDN_TIMER, S_OK lets the elapsed time run on; S_FALSE would restart it from zero.
  return S_OK;
}

// Any other number, such as the 0 of a failed MessageBoxW, becomes None and so is never taken for
// consent.
DialogAnswer answer_of(int button) {
  return button == IDOK ? DialogAnswer::Ok : button == IDCANCEL ? DialogAnswer::Cancel : DialogAnswer::None;
}

}  // namespace

DialogAnswer show_confirmation(HWND owner, const Confirmation& question, const std::function<void(HWND)>& on_shown) {
  const std::wstring title = to_wide_lossy(question.title);
  const std::wstring message = to_wide_lossy(question.message);
  const TaskDialogIndirectFn task_dialog = task_dialog_function();
  if (task_dialog == nullptr) {
    const std::wstring text = title + L"\r\n\r\n" + message;
    return answer_of(::MessageBoxW(owner, text.c_str(), L"Morrowdesk",
                                   MB_OKCANCEL | MB_DEFBUTTON2 | MB_ICONWARNING | MB_SETFOREGROUND | MB_TOPMOST));
  }
  // The button array keeps raw pointers into these strings, so they must live until the dialog
  // returns.
  const std::wstring accept = to_wide_lossy(question.accept_label);
  const std::wstring cancel = to_wide_lossy(question.cancel_label);
  const TASKDIALOG_BUTTON buttons[] = {{IDOK, accept.c_str()}, {IDCANCEL, cancel.c_str()}};
  const auto delay = question.accept_delay.count();
  // A negative delay counts as none; cast unclamped, it would wrap to a huge UINT.
  DialogState state{.accept_delay_ms = static_cast<UINT>(delay < 0 ? 0 : delay), .on_shown = &on_shown};

  TASKDIALOGCONFIG config{};
  config.cbSize = sizeof config;
  config.hwndParent = owner;
  // TDF_CALLBACK_TIMER brings the TDN_TIMER notes; without it a delayed accepting button would
  // stay disabled.
  config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION | TDF_CALLBACK_TIMER | TDF_SIZE_TO_CONTENT |
                   (owner != nullptr ? TDF_POSITION_RELATIVE_TO_WINDOW : 0);
  config.pszWindowTitle = L"Morrowdesk";
  config.pszMainIcon = TD_SHIELD_ICON;
  config.pszMainInstruction = title.c_str();
  config.pszContent = message.c_str();
  config.cButtons = static_cast<UINT>(std::size(buttons));
  config.pButtons = buttons;
  config.nDefaultButton = IDCANCEL;
  config.pfCallback = dialog_events;
  // A pointer to a local is enough, since the call below returns only after the dialog has closed.
  config.lpCallbackData = reinterpret_cast<LONG_PTR>(&state);

  int button = 0;
  if (FAILED(task_dialog(&config, &button, nullptr, nullptr))) return DialogAnswer::None;
  return answer_of(button);
}

}  // namespace md::win32
