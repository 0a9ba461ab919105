/*
 * Turns launch at login on and off by registering, comparing and deleting one scheduled task whose
 * target is a copy of the program. wanted_task() describes the task as it should be; is_enabled()
 * compares that with what the scheduler holds, and enable() registers it after refreshing the
 * copy. On success, enable() and disable() both finish by deleting the old Run value, and
 * remove_registration() runs disable() before it removes the copy. The task name is fixed at
 * construction, so reading, registering and removing address the same task.
 */
#include "platform/win32/win32_autostart.hpp"

#include <windows.h>

#include <utility>

#include "core/util/diagnostics.hpp"
#include "platform/win32/win32_environment.hpp"
#include "platform/win32/win32_registry.hpp"
#include "platform/win32/win32_text.hpp"

namespace md::win32 {
namespace {

// Carries the security id so that each user gets a task of their own; if the id cannot be read,
// the name ends after "Launch at login".
std::wstring default_task_name() {
  const auto sid = current_user_sid();
  return std::wstring(Win32Autostart::kTaskFolder) + L"Launch at login" +
         (sid ? L" (" + sid.value() + L")" : std::wstring());
}

}  // namespace

// The P after D: shuts out inherited entries, so the three listed here are the whole access list.
std::wstring logon_task_security(const std::wstring& user_sid) {
  return L"O:BAD:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FR;;;" + user_sid + L")";
}

// An empty trigger user passes because it covers any user. A task left at priority 7 fails against
// the wanted 4, so it reads as not enabled until enable() replaces it.
bool task_matches(const RegisteredTask& registered, const LogonTask& wanted) {
  return registered.enabled && registered.highest && registered.logon_trigger &&
         (registered.trigger_user.empty() || equal_ignoring_case(registered.trigger_user, wanted.user)) &&
         equal_ignoring_case(registered.program, wanted.program) && registered.arguments == wanted.arguments &&
         registered.priority == wanted.priority && registered.trigger_delay == wanted.delay;
}

Win32Autostart::Win32Autostart(ProgramCopy copy, std::unique_ptr<TaskScheduler> scheduler, std::wstring task_name,
                               std::string run_value)
    : copy_(std::move(copy)),
      scheduler_(std::move(scheduler)),
      task_name_(task_name.empty() ? default_task_name() : std::move(task_name)),
      run_value_(std::move(run_value)) {}

Result<LogonTask> Win32Autostart::wanted_task() const {
  auto program = copy_.path();
  auto user = current_user_account();
  auto sid = current_user_sid();
  if (!program) return fail(program.error());
  if (!user) return fail(user.error());
  if (!sid) return fail(sid.error());
  return LogonTask{.program = program.value(),
                   .arguments = kAtLoginArgument,
                   .user = user.value(),
                   .security = logon_task_security(sid.value())};
}

Result<bool> Win32Autostart::is_enabled() {
  auto wanted = wanted_task();
  if (!wanted) return fail(wanted.error());
  auto registered = scheduler_->read(task_name_);
  if (!registered) return fail(registered.error());
  // No task under the name is a plain false, not an error.
  return registered.value().has_value() && task_matches(*registered.value(), wanted.value());
}

Status Win32Autostart::enable() {
  auto wanted = wanted_task();
  if (!wanted) return fail(wanted.error());
  // The task starts the copy, so the copy must be there, and be this program, first.
  auto made = copy_.update();
  if (!made) return fail(made.error());
  wanted.value().program = made.value();
  // Comes before the Run value's removal: if registering fails, the old entry is left as it was.
  if (Status registered = scheduler_->register_logon_task(task_name_, wanted.value()); !registered) return registered;
  return remove_run_value();
}

Status Win32Autostart::disable() {
  if (Status removed = scheduler_->remove(task_name_); !removed) return removed;
  return remove_run_value();
}

Result<std::string> Win32Autostart::launch_program() {
  auto made = copy_.update();
  if (!made) return fail(made.error());
  auto path = to_utf8(made.value());
  if (!path) return fail(system_error_text(ERROR_NO_UNICODE_TRANSLATION));
  return std::move(path).value();
}

Status Win32Autostart::remove_registration() {
  // Everything is tried; the first failure is the answer.
  Status task = disable();
  auto removed = copy_.remove();
  // If both steps failed, the task's error is returned and the copy's is dropped.
  if (!task) return task;
  if (!removed) return fail(removed.error());
  if (removed.value() == ProgramCopy::Removal::AtRestart) {
    const auto path = copy_.path();
    report_diagnostic("the copy " + (path ? to_utf8_lossy(path.value()) : std::string("of the program")) +
                      " is running; it and its folder are deleted at the next restart");
  }
  return {};
}

Status Win32Autostart::remove_run_value() {
  auto run_key = to_wide(kRunKey);
  auto name = to_wide(run_value_);
  if (!run_key) return fail(run_key.error());
  if (!name) return fail(name.error());
  HKEY key = nullptr;
  // Opening and deleting share one status, so a missing key and a missing value end in the same
  // check below.
  LSTATUS status = ::RegOpenKeyExW(HKEY_CURRENT_USER, run_key.value().c_str(), 0, KEY_SET_VALUE, &key);
  if (status == ERROR_SUCCESS) {
    status = ::RegDeleteValueW(key, name.value().c_str());
    ::RegCloseKey(key);
  }
  // No Run key or no value: nothing left of the old way.
  if (status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND) return {};
  return fail("the old launch-at-login value cannot be removed: " + system_error_text(static_cast<DWORD>(status)));
}

}  // namespace md::win32
