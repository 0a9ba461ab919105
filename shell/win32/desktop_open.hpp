#pragma once

#include <string>

namespace md::win32 {

// Asks Explorer's desktop to open `address`, so that the program it starts (the browser)
// runs with the user's ordinary rights, not with this elevated program's. The calling thread
// must be in a single-threaded COM apartment. False when the desktop cannot be reached (no
// Explorer running, or a system without this facility); the caller then shows the address to
// the user instead, and never starts the browser itself.
bool open_through_desktop(const std::wstring& address);

}  // namespace md::win32
