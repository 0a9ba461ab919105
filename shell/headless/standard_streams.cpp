#include "shell/headless/standard_streams.hpp"

#ifdef _WIN32
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#else
#include <unistd.h>

#include <cerrno>

#include "platform/posix/posix_files.hpp"
#endif

#include <algorithm>
#include <limits>

namespace md::headless {

#ifdef _WIN32

namespace {

// The handle behind a descriptor. The three standard ones are taken from the process
// itself: a program of the windows subsystem gets them from whoever started it, with
// pipes, whatever the C runtime made of them.
HANDLE handle_of(int fd) {
  switch (fd) {
    case 0:
      return ::GetStdHandle(STD_INPUT_HANDLE);
    case 1:
      return ::GetStdHandle(STD_OUTPUT_HANDLE);
    case 2:
      return ::GetStdHandle(STD_ERROR_HANDLE);
    default:
      return reinterpret_cast<HANDLE>(::_get_osfhandle(fd));  // NOLINT(performance-no-int-to-ptr)
  }
}

bool usable(HANDLE handle) { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }

}  // namespace

bool write_all(int fd, std::string_view bytes) {
  const HANDLE handle = handle_of(fd);
  if (!usable(handle)) return false;
  while (!bytes.empty()) {
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), std::numeric_limits<DWORD>::max() / 2));
    DWORD written = 0;
    if (::WriteFile(handle, bytes.data(), chunk, &written, nullptr) == FALSE) return false;
    bytes.remove_prefix(written);
  }
  return true;
}

std::size_t read_some(int fd, char* buffer, std::size_t size) {
  const HANDLE handle = handle_of(fd);
  if (!usable(handle)) return 0;
  const auto wanted = static_cast<DWORD>(std::min<std::size_t>(size, std::numeric_limits<DWORD>::max() / 2));
  DWORD got = 0;
  // A pipe whose writer has gone reports ERROR_BROKEN_PIPE, a file at its end 0 bytes: both
  // are the end of the input.
  if (::ReadFile(handle, buffer, wanted, &got, nullptr) == FALSE) return 0;
  return got;
}

void use_binary_standard_streams() {
  // A program of the windows subsystem started without standard handles has no streams to
  // switch; asking the C runtime about them anyway would count as a bad argument.
  const struct {
    std::FILE* stream;
    DWORD handle;
  } streams[] = {{stdin, STD_INPUT_HANDLE}, {stdout, STD_OUTPUT_HANDLE}, {stderr, STD_ERROR_HANDLE}};
  for (const auto& entry : streams) {
    const int fd = ::_fileno(entry.stream);
    if (fd >= 0 && usable(::GetStdHandle(entry.handle))) (void)::_setmode(fd, _O_BINARY);
  }
}

#else

// The same loop the Linux file services use for descriptors.
bool write_all(int fd, std::string_view bytes) { return md::posix::write_all(fd, bytes); }

std::size_t read_some(int fd, char* buffer, std::size_t size) {
  while (true) {
    const ssize_t n = ::read(fd, buffer, size);
    if (n < 0 && errno == EINTR) continue;
    return n > 0 ? static_cast<std::size_t>(n) : 0;
  }
}

void use_binary_standard_streams() {}

#endif

}  // namespace md::headless
