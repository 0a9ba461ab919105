#include "platform/win32/win32_single_instance.hpp"

#include <windows.h>

#include <climits>
#include <utility>

#include "core/context/product.hpp"

namespace md::win32 {
namespace {

// Kernel object names cannot hold a backslash after the namespace prefix.
std::wstring object_name(const std::string& name, const wchar_t* suffix) {
  auto wide = to_wide(name);
  std::wstring text = wide ? std::move(wide).value() : std::wstring(L"invalid");
  for (wchar_t& c : text) {
    if (c == L'\\') c = L'_';
  }
  return L"Local\\" + text + suffix;
}

}  // namespace

Win32SingleInstance::Win32SingleInstance() : Win32SingleInstance(std::string(kAppIdentifier)) {}

Win32SingleInstance::Win32SingleInstance(std::string name) : name_(std::move(name)) {}

Win32SingleInstance::~Win32SingleInstance() {
  if (waiter_.joinable()) {
    ::SetEvent(stop_.get());
    waiter_.join();
  }
  // The mutex goes first: from then on a starting copy becomes the running copy itself
  // instead of signalling this one.
  mutex_.reset();
  show_.reset();
}

bool Win32SingleInstance::acquire(std::function<void()> on_second_start) {
  if (mutex_.valid()) return true;  // already the running copy
  // No copy can have more than LONG_MAX starts waiting; a count that is full already
  // brings the window forward anyway.
  show_.reset(::CreateSemaphoreW(nullptr, 0, LONG_MAX, object_name(name_, L".show").c_str()));
  ::SetLastError(ERROR_SUCCESS);
  mutex_.reset(::CreateMutexW(nullptr, FALSE, object_name(name_, L"").c_str()));
  const DWORD error = ::GetLastError();
  if (!mutex_.valid() && error != ERROR_ACCESS_DENIED) {
    show_.reset();
    return true;
  }
  if (!mutex_.valid() || error == ERROR_ALREADY_EXISTS) {
    // Another copy runs: ask it to come forward and end. Windows lets only the process the
    // user just started take the foreground, so this copy hands that right on first.
    ::AllowSetForegroundWindow(ASFW_ANY);
    if (show_.valid()) ::ReleaseSemaphore(show_.get(), 1, nullptr);
    mutex_.reset();
    show_.reset();
    return false;
  }
  // The running copy. Without the semaphore or a stop event nobody can be heard, but
  // this copy is still the only one.
  stop_.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!show_.valid() || !stop_.valid()) return true;
  waiter_ = std::thread([this, callback = std::move(on_second_start)] {
    const HANDLE waits[2] = {stop_.get(), show_.get()};
    while (::WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) {
      if (callback) callback();
    }
  });
  return true;
}

}  // namespace md::win32
