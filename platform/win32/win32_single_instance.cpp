#include "platform/win32/win32_single_instance.hpp"

#include <windows.h>
#include <sddl.h>

#include <climits>
#include <utility>

#include "core/context/product.hpp"
#include "core/util/diagnostics.hpp"

namespace md::win32 {
namespace {

// Kernel object names and namespace aliases cannot hold a backslash of their own.
std::wstring plain_name(const std::string& name) {
  auto wide = to_wide(name);
  std::wstring text = wide ? std::move(wide).value() : std::wstring(L"invalid");
  for (wchar_t& c : text) {
    if (c == L'\\') c = L'_';
  }
  return text;
}

// Frees a boundary descriptor when it goes.
class Boundary {
 public:
  explicit Boundary(const std::wstring& name) : handle_(::CreateBoundaryDescriptorW(name.c_str(), 0)) {}
  ~Boundary() {
    if (handle_ != nullptr) ::DeleteBoundaryDescriptor(handle_);
  }
  Boundary(const Boundary&) = delete;
  Boundary& operator=(const Boundary&) = delete;
  HANDLE* address() { return &handle_; }
  [[nodiscard]] HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

// Errors that say the system has no private namespaces at all (Wine's boundary descriptors
// are stubs that make nothing and set no error).
bool facility_missing(DWORD error) {
  return error == ERROR_SUCCESS || error == ERROR_CALL_NOT_IMPLEMENTED || error == ERROR_NOT_SUPPORTED;
}

struct NamespaceOutcome {
  HANDLE handle = nullptr;
  bool missing = false;  // the system has no private namespaces
  std::string failure;   // why there is none, when the system has them
};

// Creates the namespace, or opens it when another copy made it first. Its boundary holds the
// Administrators group, so only a process with that group enabled in its token (an elevated
// one) can create or open a namespace of this boundary, and the namespace's own security
// admits administrators only, so an unelevated process cannot open it either.
NamespaceOutcome open_namespace(const std::wstring& alias) {
  NamespaceOutcome outcome;
  ::SetLastError(ERROR_SUCCESS);
  Boundary boundary(alias);
  if (boundary.get() == nullptr) {
    const DWORD error = ::GetLastError();
    outcome.missing = facility_missing(error);
    outcome.failure = "no boundary descriptor: " +
                      (error == ERROR_SUCCESS ? std::string("none made, no reason given") : system_error_text(error));
    return outcome;
  }
  BYTE administrators[SECURITY_MAX_SID_SIZE];
  DWORD sid_size = sizeof(administrators);
  if (!::CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, administrators, &sid_size) ||
      !::AddSIDToBoundaryDescriptor(boundary.address(), administrators)) {
    outcome.failure = "no Administrators boundary: " + last_error_text();
    return outcome;
  }
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(A;;GA;;;BA)", SDDL_REVISION_1, &descriptor,
                                                              nullptr)) {
    outcome.failure = "no security descriptor: " + last_error_text();
    return outcome;
  }
  SECURITY_ATTRIBUTES attributes{sizeof(attributes), descriptor, FALSE};
  // The namespace goes away with its last handle, so it may vanish between a failed create
  // and the open: a few rounds settle that.
  DWORD error = ERROR_SUCCESS;
  for (int round = 0; round < 3 && outcome.handle == nullptr; ++round) {
    outcome.handle = ::CreatePrivateNamespaceW(&attributes, boundary.get(), alias.c_str());
    if (outcome.handle != nullptr) break;
    error = ::GetLastError();
    if (error != ERROR_ALREADY_EXISTS) break;
    outcome.handle = ::OpenPrivateNamespaceW(boundary.get(), alias.c_str());
    if (outcome.handle == nullptr) error = ::GetLastError();
  }
  ::LocalFree(descriptor);
  if (outcome.handle == nullptr) {
    outcome.missing = error == ERROR_CALL_NOT_IMPLEMENTED || error == ERROR_NOT_SUPPORTED;
    outcome.failure = "no private namespace: " + system_error_text(error);
  }
  return outcome;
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
  release_objects();
}

void Win32SingleInstance::release_objects() {
  mutex_.reset();
  show_.reset();
  // Not destroyed outright: another copy may be inside it right now. It goes with its last handle.
  if (namespace_ != nullptr) ::ClosePrivateNamespace(namespace_, 0);
  namespace_ = nullptr;
}

bool Win32SingleInstance::acquire(std::function<void()> on_second_start) {
  if (mutex_.valid()) return true;  // already the running copy
  const std::wstring name = plain_name(name_);
  // The objects live in a namespace of their own that only elevated processes can create or
  // open: under Local\ any process of the user could make the mutex first (and so stop every
  // start) or open the semaphore. A system without private namespaces (Wine) keeps Local\.
  std::wstring prefix;
  // The session's number in the alias keeps the copies of two signed-in administrators apart,
  // whether or not the system keeps namespaces per session itself.
  DWORD session = 0;
  if (!::ProcessIdToSessionId(::GetCurrentProcessId(), &session)) session = 0;
  const std::wstring alias = name + L".session-" + std::to_wstring(session);
  NamespaceOutcome place = open_namespace(alias);
  if (place.handle != nullptr) {
    namespace_ = place.handle;
    prefix = alias + L"\\";
    scope_ = Scope::PrivateNamespace;
  } else if (place.missing) {
    report_diagnostic("single instance: this system has no private namespaces (" + place.failure +
                      "); the guard uses the session's names");
    prefix = L"Local\\";
    scope_ = Scope::Session;
  } else {
    report_diagnostic("single instance: " + place.failure + "; this copy runs unguarded");
    scope_ = Scope::None;
    return true;
  }
  // No copy can have more than LONG_MAX starts waiting; a count that is full already
  // brings the window forward anyway.
  show_.reset(::CreateSemaphoreW(nullptr, 0, LONG_MAX, (prefix + name + L".show").c_str()));
  ::SetLastError(ERROR_SUCCESS);
  mutex_.reset(::CreateMutexW(nullptr, FALSE, (prefix + name).c_str()));
  const DWORD error = ::GetLastError();
  if (!mutex_.valid() && error != ERROR_ACCESS_DENIED) {
    release_objects();
    scope_ = Scope::None;
    return true;
  }
  if (!mutex_.valid() || error == ERROR_ALREADY_EXISTS) {
    // Another copy runs: ask it to come forward and end. Windows lets only the process the
    // user just started take the foreground, so this copy hands that right on first.
    ::AllowSetForegroundWindow(ASFW_ANY);
    if (show_.valid()) ::ReleaseSemaphore(show_.get(), 1, nullptr);
    release_objects();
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
