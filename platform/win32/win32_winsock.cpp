#include "platform/win32/win32_winsock.hpp"

#include <winsock2.h>

namespace md::win32 {

bool winsock_ready() {
  // A function-local static is initialised exactly once, even when threads race here.
  static const bool ready = [] {
    WSADATA data{};
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return ready;
}

}  // namespace md::win32
