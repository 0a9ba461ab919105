#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "core/ports/shell.hpp"

namespace md::win32 {

// The MessageBoxW style of a dialog of core: its buttons (the first one the default), its
// icon, and in front of other windows, since the program mostly lives in the tray.
UINT message_box_style(DialogKind kind);

// The answer behind what MessageBoxW returned. A box that could not be shown (0) or ended
// some other way has no answer.
DialogAnswer message_box_answer(int result);

// The text of the box that shows an address the program could not hand to the user's
// browser: one line saying so, then the address alone on its own line, so that it can be
// read and copied (Ctrl+C copies a message box's text).
std::wstring unopened_address_text(std::wstring_view address);

}  // namespace md::win32
