#pragma once

#include <windows.h>

#include "core/ports/shell.hpp"

namespace md::win32 {

// The MessageBoxW style of a dialog of core: its buttons (the first one the default), its
// icon, and in front of other windows, since the program mostly lives in the tray.
UINT message_box_style(DialogKind kind);

// The answer behind what MessageBoxW returned. A box that could not be shown (0) or ended
// some other way has no answer.
DialogAnswer message_box_answer(int result);

}  // namespace md::win32
