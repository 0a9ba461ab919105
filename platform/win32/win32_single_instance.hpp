#pragma once

#include <string>
#include <thread>

#include "core/ports/single_instance.hpp"
#include "platform/win32/win32_text.hpp"

namespace md::win32 {

// One copy per user session, keyed on a name (the application identifier by default).
// The objects live in the private namespace "<name>.session-<number>", whose boundary holds
// the Administrators group and whose security admits administrators only: an unelevated
// process can neither create it first nor open it, so it can neither stop a start nor
// signal the running copy. (Where the system has no private namespaces, as in Wine, the
// names are under "Local\" instead, with a diagnostic line; where the namespace cannot be
// made for another reason, this copy runs without a guard.)
// Every copy first opens or creates the semaphore "<name>.show" in it, then creates the
// mutex "<name>". The copy that created the mutex is the running copy: a thread of
// its own waits on the semaphore and calls on_second_start once per release. A later copy
// finds the mutex there (or is refused access to it, when the running copy has rights the
// later one lacks), releases the semaphore once and ends. Because the semaphore is made
// before the mutex, it exists whenever the mutex does, and a count, unlike an event, loses
// no start when several copies come at once. The namespace can no longer be opened once the
// copy that made it (the running copy) has ended, and the objects go with their last handle,
// so a copy that crashed leaves nothing behind.
class Win32SingleInstance final : public SingleInstance {
 public:
  // The product's guard: "com.morrowdesk.installer".
  Win32SingleInstance();
  // A guard under another name (tests use their own, so they never meet a running copy).
  explicit Win32SingleInstance(std::string name);
  // Stops the waiting thread and gives up the running copy's place.
  ~Win32SingleInstance() override;
  Win32SingleInstance(const Win32SingleInstance&) = delete;
  Win32SingleInstance& operator=(const Win32SingleInstance&) = delete;

  // A second call on the running copy answers true and changes nothing. When the kernel objects cannot be made at all,
  // this copy runs (true) and the guard does nothing: a program that cannot tell is better running than not.
  bool acquire(std::function<void()> on_second_start) override;

  // Where the last acquire put the objects.
  enum class Scope { None, PrivateNamespace, Session };
  [[nodiscard]] Scope scope() const { return scope_; }

 private:
  void release_objects();

  std::string name_;
  Scope scope_ = Scope::None;
  HANDLE namespace_ = nullptr;  // closed with ClosePrivateNamespace
  UniqueHandle show_;           // the semaphore later copies release
  UniqueHandle mutex_;
  UniqueHandle stop_;  // set by the destructor
  std::thread waiter_;
};

}  // namespace md::win32
