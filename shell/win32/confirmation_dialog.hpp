#pragma once

#include <windows.h>

#include <functional>

#include "core/ports/shell.hpp"

namespace md::win32 {

// Shows `question` as a task dialog owned by `owner` (the program's top-level window, or
// none) and waits for it, running its own message loop on the calling thread: a shield,
// the title as the main instruction, the message, the accepting button and the cancelling
// one, which is the default. The accepting button is disabled until the question's delay
// has passed. Escape and the close button cancel. Where the system has no task dialogs, an
// OK/Cancel message box with Cancel as the default. `on_shown` (for tests) gets the
// dialog's window once it exists.
DialogAnswer show_confirmation(HWND owner, const Confirmation& question,
                               const std::function<void(HWND)>& on_shown = {});

}  // namespace md::win32
