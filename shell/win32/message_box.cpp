#include "shell/win32/message_box.hpp"

namespace md::win32 {

UINT message_box_style(DialogKind kind) {
  constexpr UINT kCommon = MB_DEFBUTTON1 | MB_SETFOREGROUND | MB_TOPMOST;
  switch (kind) {
    case DialogKind::Info:
      return MB_OK | MB_ICONINFORMATION | kCommon;
    case DialogKind::OkCancel:
      return MB_OKCANCEL | MB_ICONQUESTION | kCommon;
    case DialogKind::YesNo:
      return MB_YESNO | MB_ICONQUESTION | kCommon;
  }
  return MB_OK | kCommon;
}

DialogAnswer message_box_answer(int result) {
  // Escape and the close button give IDCANCEL on an OK/Cancel box and IDOK on an
  // information box; a yes/no box can only be answered with its buttons.
  switch (result) {
    case IDOK:
      return DialogAnswer::Ok;
    case IDCANCEL:
      return DialogAnswer::Cancel;
    case IDYES:
      return DialogAnswer::Yes;
    case IDNO:
      return DialogAnswer::No;
    default:
      return DialogAnswer::None;
  }
}

std::wstring unopened_address_text(std::wstring_view address) {
  return L"Morrowdesk could not open your browser. Open this address yourself:\r\n" + std::wstring(address);
}

}  // namespace md::win32
