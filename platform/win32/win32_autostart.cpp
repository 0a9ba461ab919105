#include "platform/win32/win32_autostart.hpp"

#include <windows.h>

#include <utility>

#include "platform/win32/win32_environment.hpp"
#include "platform/win32/win32_registry.hpp"
#include "platform/win32/win32_text.hpp"

namespace md::win32 {
namespace {

std::wstring default_task_name() {
  const auto sid = current_user_sid();
  return std::wstring(Win32Autostart::kTaskFolder) + L"Launch at login" +
         (sid ? L" (" + sid.value() + L")" : std::wstring());
}

}  // namespace

bool task_matches(const RegisteredTask& registered, const LogonTask& wanted) {
  return registered.enabled && registered.highest && registered.logon_trigger &&
         (registered.trigger_user.empty() || equal_ignoring_case(registered.trigger_user, wanted.user)) &&
         equal_ignoring_case(registered.program, wanted.program) && registered.arguments.empty();
}

Win32Autostart::Win32Autostart(std::string executable, std::unique_ptr<TaskScheduler> scheduler, std::wstring task_name,
                               std::string run_value)
    : executable_(std::move(executable)),
      scheduler_(std::move(scheduler)),
      task_name_(task_name.empty() ? default_task_name() : std::move(task_name)),
      run_value_(std::move(run_value)) {}

Result<bool> Win32Autostart::is_enabled() {
  auto program = to_wide(executable_);
  auto user = current_user_account();
  if (!program) return fail(program.error());
  if (!user) return fail(user.error());
  auto registered = scheduler_->read(task_name_);
  if (!registered) return fail(registered.error());
  return registered.value().has_value() &&
         task_matches(*registered.value(), LogonTask{.program = program.value(), .user = user.value()});
}

Status Win32Autostart::enable() {
  auto program = to_wide(executable_);
  auto user = current_user_account();
  if (!program) return fail(program.error());
  if (!user) return fail(user.error());
  if (Status made =
          scheduler_->register_logon_task(task_name_, LogonTask{.program = program.value(), .user = user.value()});
      !made) {
    return made;
  }
  return remove_run_value();
}

Status Win32Autostart::disable() {
  if (Status removed = scheduler_->remove(task_name_); !removed) return removed;
  return remove_run_value();
}

Status Win32Autostart::remove_run_value() {
  auto run_key = to_wide(kRunKey);
  auto name = to_wide(run_value_);
  if (!run_key) return fail(run_key.error());
  if (!name) return fail(name.error());
  HKEY key = nullptr;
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
