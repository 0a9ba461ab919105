#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/ports/autostart.hpp"
#include "platform/win32/win32_program_copy.hpp"

namespace md::win32 {

// The logon task launch at login registers: the copy of the program under Program Files
// (ProgramCopy), started with "--at-login" at the user's logon with the user's highest
// rights. (Windows does not start programs that need administrator rights from the Run key,
// for any user, so that key cannot launch this program.)
struct LogonTask {
  std::wstring program;    // full path
  std::wstring arguments;  // the command line after the program
  std::wstring user;       // "DOMAIN\name" of the user whose logon starts it
  // The Task Scheduler's priority for the task's processes, 0 (highest) to 10. Its default, 7,
  // runs the program, and everything it starts, below normal priority; 4 is normal.
  int priority = 4;
  // How long after the logon the task starts (ISO 8601): the session settles first, so the
  // taskbar is more likely to answer when the program adds its tray icon.
  std::wstring delay = L"PT10S";
  // Who may do what with the task, in SDDL (logon_task_security).
  std::wstring security;
};

// What the Task Scheduler holds under the task's name, as far as launch at login cares.
struct RegisteredTask {
  std::wstring program;        // the path of its first action when that starts a program
  std::wstring arguments;      // that action's arguments
  bool logon_trigger = false;  // it has a logon trigger ...
  std::wstring trigger_user;   // ... for this user ("" = any user)
  std::wstring trigger_delay;  // ... starting this long after the logon ("" = at once)
  bool highest = false;        // it runs with the user's highest rights
  bool enabled = false;
  int priority = 7;       // the Task Scheduler's default
  std::wstring security;  // owner and access list in SDDL, as far as the Task Scheduler tells
};

// The argument the logon task starts the program with.
inline constexpr const wchar_t* kAtLoginArgument = L"--at-login";

// The task's rights: the administrators own it; the system and the administrators may do
// everything with it; the user (security id `user_sid`) may read it, but neither change nor
// delete it nor start it at will: changing it would change what runs with the user's highest
// rights.
std::wstring logon_task_security(const std::wstring& user_sid);

// Whether `registered` starts `wanted` at the user's logon with the highest rights: the same
// program with exactly the same arguments, at the same priority and delay (a task of earlier
// versions started the program where it was downloaded, without arguments, at priority 7, at
// once). Paths and
// user names compare without regard to letter case, as Windows compares them.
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

// Launch at login as a logon task of the current user that runs the copy of the program under
// Program Files with the user's highest rights: enabled means that task is there and starts the
// copy. Enabling and disabling also remove the Run value earlier versions wrote, which never
// worked for a program that needs administrator rights.
class Win32Autostart final : public Autostart {
 public:
  static constexpr const char* kRunKey = R"(Software\Microsoft\Windows\CurrentVersion\Run)";
  static constexpr const char* kValueName = "Morrowdesk";
  static constexpr const wchar_t* kTaskFolder = L"\\Morrowdesk\\";

  // `task_name` and `run_value` are fixed for the product (empty: the defaults, the task
  // named after the user's security id); tests pass their own so as not to touch them.
  Win32Autostart(ProgramCopy copy, std::unique_ptr<TaskScheduler> scheduler, std::wstring task_name = {},
                 std::string run_value = kValueName);

  Result<bool> is_enabled() override;
  // Makes or updates the copy, then registers the task for it.
  Status enable() override;
  Status disable() override;
  // ProgramCopy::update.
  Result<std::string> launch_program() override;
  // The task, the old Run value, and the copy with its folder. A copy that is running (this
  // program uninstalling from the copy) goes at the next restart, which a diagnostic line
  // says.
  Status remove_registration() override;

  // The task's full name: "\Morrowdesk\Launch at login (S-1-5-21-...)".
  [[nodiscard]] const std::wstring& task_name() const { return task_name_; }

 private:
  Status remove_run_value();
  Result<LogonTask> wanted_task() const;

  ProgramCopy copy_;
  std::unique_ptr<TaskScheduler> scheduler_;
  std::wstring task_name_;
  std::string run_value_;
};

}  // namespace md::win32
