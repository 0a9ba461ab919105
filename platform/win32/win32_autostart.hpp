#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/ports/autostart.hpp"

namespace md::win32 {

// The logon task launch at login registers: the program, started at the user's logon with
// the user's highest rights. (Windows does not start programs that need administrator
// rights from the Run key, for any user, so that key cannot launch this program.)
struct LogonTask {
  std::wstring program;  // full path, run without arguments
  std::wstring user;     // "DOMAIN\name" of the user whose logon starts it
};

// What the Task Scheduler holds under the task's name, as far as launch at login cares.
struct RegisteredTask {
  std::wstring program;        // the path of its first action when that starts a program
  std::wstring arguments;      // that action's arguments
  bool logon_trigger = false;  // it has a logon trigger ...
  std::wstring trigger_user;   // ... for this user ("" = any user)
  bool highest = false;        // it runs with the user's highest rights
  bool enabled = false;
};

// Whether `registered` starts `wanted` at the user's logon with the highest rights. Paths
// and user names compare without regard to letter case, as Windows compares them.
bool task_matches(const RegisteredTask& registered, const LogonTask& wanted);

// The Task Scheduler as launch at login uses it; the system's is make_system_task_scheduler().
class TaskScheduler {
 public:
  virtual ~TaskScheduler() = default;
  // The task of that name, nothing when there is none.
  virtual Result<std::optional<RegisteredTask>> read(const std::wstring& name) = 0;
  // Creates the task, or replaces one of that name.
  virtual Status register_logon_task(const std::wstring& name, const LogonTask& task) = 0;
  // Deletes the task; one that is not there is fine.
  virtual Status remove(const std::wstring& name) = 0;
};

// The Task Scheduler 2.0 of Windows (COM, each call on a short thread of its own so that the
// caller's apartment does not matter).
std::unique_ptr<TaskScheduler> make_system_task_scheduler();

// Launch at login as a logon task of the current user that runs the program with the user's
// highest rights: enabled means that task is there and starts this program. Enabling and
// disabling also remove the Run value earlier versions wrote, which never worked for a
// program that needs administrator rights.
class Win32Autostart final : public Autostart {
 public:
  static constexpr const char* kRunKey = R"(Software\Microsoft\Windows\CurrentVersion\Run)";
  static constexpr const char* kValueName = "Morrowdesk";
  static constexpr const wchar_t* kTaskFolder = L"\\Morrowdesk\\";

  // `task_name` and `run_value` are fixed for the product (empty: the defaults, the task
  // named after the user's security id); tests pass their own so as not to touch them.
  Win32Autostart(std::string executable, std::unique_ptr<TaskScheduler> scheduler, std::wstring task_name = {},
                 std::string run_value = kValueName);

  Result<bool> is_enabled() override;
  Status enable() override;
  Status disable() override;

  // The task's full name: "\Morrowdesk\Launch at login (S-1-5-21-...)".
  [[nodiscard]] const std::wstring& task_name() const { return task_name_; }

 private:
  Status remove_run_value();

  std::string executable_;
  std::unique_ptr<TaskScheduler> scheduler_;
  std::wstring task_name_;
  std::string run_value_;
};

}  // namespace md::win32
