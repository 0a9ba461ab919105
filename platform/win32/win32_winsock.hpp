#pragma once

namespace md::win32 {

// Starts Winsock 2.2 once for the whole process, on the first call from any thread; true
// when it is ready. It stays started until the process ends: a WSACleanup at exit could
// pull the sockets from under a thread that still uses them.
bool winsock_ready();

}  // namespace md::win32
