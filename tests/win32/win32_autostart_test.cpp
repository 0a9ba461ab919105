/*
 * Launch at login is checked on three levels: the plain rules (which registered task counts as on,
 * which rights text it carries), the registration logic of Win32Autostart, and the system's own
 * Task Scheduler. The middle level runs against a scheduler that keeps tasks in memory. The
 * fixture gives it to the Win32Autostart under test and keeps a pointer to it, so that a test can
 * read the calls made, spoil a stored task or switch on failures. The Run value in those tests is
 * written to the real registry of the current user, under a name carrying the process id, and is
 * deleted when the fixture goes.
 */
#include "platform/win32/win32_autostart.hpp"

#include <windows.h>
#include <sddl.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "win32/win32_test_support.hpp"

#include "platform/win32/win32_environment.hpp"
#include "platform/win32/win32_registry.hpp"
#include "platform/win32/win32_text.hpp"

namespace md::win32 {
namespace {

namespace fs = std::filesystem;

// Handled only as text: no test here creates or starts this file.
constexpr wchar_t kProgram[] = L"C:\\Program Files\\Morrowdesk\\morrowdesk-installer.exe";

TEST(LogonTask, WhatCountsAsLaunchAtLogin) {
  // Delay, priority and rights are not given, so LogonTask's own defaults apply; a registered task
  // with PT10S and 4 has to match them.
  const LogonTask wanted{.program = kProgram, .arguments = L"--at-login", .user = L"PC\\ada"};
  const RegisteredTask good{.program = kProgram,
                            .arguments = L"--at-login",
                            .logon_trigger = true,
                            .trigger_user = L"PC\\ada",
                            .trigger_delay = L"PT10S",
                            .highest = true,
                            .enabled = true,
                            .priority = 4};
  struct Case {
    const char* name;
    RegisteredTask registered;
    bool matches;
  };
  // Works on a copy of the good task, so each case differs from it only by its own change and a
  // failing name points at that one field.
  auto with = [&](auto change) {
    RegisteredTask task = good;
    change(task);
    return task;
  };
  // The path and the user are compared without regard to letter case, the arguments exactly:
  // "--AT-LOGIN" does not count. An empty trigger user stands for any user, so it covers the
  // wanted one too.
  const Case cases[] = {
      {"the task as registered", good, true},
      {"letter case of path and user", with([](RegisteredTask& t) {
         t.program = L"c:\\program files\\MORROWDESK\\Morrowdesk-Installer.EXE";
         t.trigger_user = L"pc\\ADA";
       }),
       true},
      {"a logon trigger for any user", with([](RegisteredTask& t) { t.trigger_user.clear(); }), true},
      {"whatever rights the Task Scheduler reports", with([](RegisteredTask& t) { t.security = L"D:(A;;FA;;;WD)"; }),
       true},
      {"disabled", with([](RegisteredTask& t) { t.enabled = false; }), false},
      {"without the highest rights (would not start)", with([](RegisteredTask& t) { t.highest = false; }), false},
      {"no logon trigger", with([](RegisteredTask& t) { t.logon_trigger = false; }), false},
      {"started at once, as earlier versions did", with([](RegisteredTask& t) { t.trigger_delay.clear(); }), false},
      {"another user's logon", with([](RegisteredTask& t) { t.trigger_user = L"PC\\bob"; }), false},
      {"another program (the downloaded one of an earlier version)",
       with([](RegisteredTask& t) { t.program = L"C:\\Users\\ada\\Downloads\\x.exe"; }), false},
      {"without the argument (an earlier version)", with([](RegisteredTask& t) { t.arguments.clear(); }), false},
      {"other arguments", with([](RegisteredTask& t) { t.arguments = L"--force-reinstall"; }), false},
      {"the argument and more", with([](RegisteredTask& t) { t.arguments = L"--at-login --force-reinstall"; }), false},
      {"the argument in other letter case", with([](RegisteredTask& t) { t.arguments = L"--AT-LOGIN"; }), false},
      {"the Task Scheduler's default priority (below normal)", with([](RegisteredTask& t) { t.priority = 7; }), false},
  };
  for (const Case& c : cases) EXPECT_EQ(task_matches(c.registered, wanted), c.matches) << c.name;
}

TEST(LogonTask, OnlyTheSystemAndTheAdministratorsMayChangeIt) {
  // Owner is the administrators' group; the P keeps entries of the parent from being inherited.
  // The entries are, in order, full access for the system, full access for the administrators and
  // read access for the given SID.
  EXPECT_EQ(logon_task_security(L"S-1-5-21-1-2-3-1001"),
            L"O:BAD:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FR;;;S-1-5-21-1-2-3-1001)");
  // The text is one Windows reads: the user's entry grants reading and nothing that changes.
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  // The descriptor is one block from the local heap, and the DACL and entry pointers below point
  // into it, so it may be freed only after the last check on them.
  ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(
      logon_task_security(L"S-1-5-21-1-2-3-1001").c_str(), SDDL_REVISION_1, &descriptor, nullptr));
  PACL dacl = nullptr;
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  ASSERT_TRUE(::GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted));
  // A descriptor whose DACL is present but null grants everyone full access, so both halves are
  // needed.
  ASSERT_TRUE(present && dacl != nullptr);
  ASSERT_EQ(dacl->AceCount, 3);
  ACCESS_ALLOWED_ACE* user = nullptr;
  // Entries keep the order of the text, so index 2 is the third one, the user's.
  ASSERT_TRUE(::GetAce(dacl, 2, reinterpret_cast<void**>(&user)));
  EXPECT_EQ(user->Mask & (FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_EXECUTE | DELETE | WRITE_DAC | WRITE_OWNER), 0u);
  // Without this, an entry that grants nothing at all would pass the check above.
  EXPECT_NE(user->Mask & FILE_READ_DATA, 0u);
  ::LocalFree(descriptor);
}

// Records what launch at login asks of the Task Scheduler and answers from what it holds.
class FakeScheduler final : public TaskScheduler {
 public:
  // A missing task is a success holding an empty optional; an error means the question could not
  // be answered. Calls are recorded before the failure check, so refused ones show up as well.
  Result<std::optional<RegisteredTask>> read(const std::wstring& name) override {
    calls.push_back(L"read " + name);
    if (failing) return fail("the Task Scheduler cannot be reached");
    const auto found = tasks.find(name);
    return found == tasks.end() ? std::optional<RegisteredTask>() : std::optional<RegisteredTask>(found->second);
  }
  Status register_logon_task(const std::wstring& name, const LogonTask& task) override {
    calls.push_back(L"register " + name + L" " + task.program + L" " + task.arguments + L" " + task.user);
    if (failing) return fail("the Task Scheduler cannot register the logon task: Access is denied.");
    // Reached only on success, so this list holds accepted definitions, while calls also holds
    // refused ones.
    registered.push_back(task);
    // Replaces whatever is stored under the name, which lets a second enable repair a spoiled
    // task. Trigger, highest rights and the enabled state are set here; the rest comes from the
    // definition, so wrong values handed over are read back wrong.
    tasks[name] = RegisteredTask{.program = task.program,
                                 .arguments = task.arguments,
                                 .logon_trigger = true,
                                 .trigger_user = task.user,
                                 .trigger_delay = task.delay,
                                 .highest = true,
                                 .enabled = true,
                                 .priority = task.priority,
                                 .security = task.security};
    return {};
  }
  // Erasing a name that is not there does nothing and still succeeds, which the tests that disable
  // or remove twice depend on.
  Status remove(const std::wstring& name) override {
    calls.push_back(L"remove " + name);
    if (failing) return fail("the Task Scheduler cannot delete the logon task");
    tasks.erase(name);
    return {};
  }

  // Open to the tests, which change a stored task directly to imitate a stale registration.
  std::map<std::wstring, RegisteredTask> tasks;
  std::vector<LogonTask> registered;  // each definition, as handed over
  std::vector<std::wstring> calls;
  // While set, all three operations return an error and leave the stored tasks as they are.
  bool failing = false;
};

std::wstring user_sid() {
  auto sid = current_user_sid();
  return sid ? sid.value() : std::wstring();
}

// Each test uses a Run value, a task name and a folder standing in for Program Files of its
// own, so a real registration is never touched. (Under Wine the signed-in user stands in for
// the administrators: Wine gives every file to that user.)
class Win32AutostartTest : public ::testing::Test {
 protected:
  Win32AutostartTest()
      : value_("MorrowdeskTest-" + std::to_string(::GetCurrentProcessId())),
        task_(L"\\Morrowdesk Tests\\Launch " + std::to_wstring(::GetCurrentProcessId())) {
    auto scheduler = std::make_unique<FakeScheduler>();
    // Taken before the unique_ptr is moved away; the move leaves the object where it is, so the
    // pointer holds as long as autostart_ keeps the scheduler.
    scheduler_ = scheduler.get();
    autostart_ = std::make_unique<Win32Autostart>(ProgramCopy(folder_.wstring(), user_sid()), std::move(scheduler),
                                                  task_, value_);
  }
  // Done here and not in the constructor because a fatal assertion needs a function it can return
  // from. The rights go on the parent folder before a test makes the program's folder in it.
  void SetUp() override { ASSERT_TRUE(testing::set_rights(program_files_.path(), testing::kAdminOnlyRights)); }
  // Runs after failed tests too, so no value stays in the user's registry. The result is dropped
  // because often there is nothing left to delete.
  ~Win32AutostartTest() override { (void)remove_run_value(); }

  // Gives nullopt when the value is missing and also when the key cannot be opened.
  std::optional<std::string> run_value() {
    auto key = Win32Registry().open_read(Hive::CurrentUser, Win32Autostart::kRunKey);
    return key ? key->get_string(value_) : std::nullopt;
  }
  // The tests look only at whether the value exists, so the path in it need not lead anywhere. A
  // fatal assertion here ends this helper, not the calling test.
  void write_run_value() {
    auto key = Win32Registry().create_write(Hive::CurrentUser, Win32Autostart::kRunKey);
    ASSERT_TRUE(key);
    ASSERT_TRUE(key.value()->set_string(value_, "\"C:\\elsewhere.exe\""));
  }
  bool remove_run_value() {
    // Widening character by character is enough because the name is plain ASCII, such as
    // "MorrowdeskTest-1234".
    const std::wstring name(value_.begin(), value_.end());
    return ::RegDeleteKeyValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run",
                                name.c_str()) == ERROR_SUCCESS;
  }

  // The order of these members matters: folder_ is built from program_files_ and copy_ from
  // folder_, and the constructor body uses folder_, task_ and value_.
  testing::TempFolder program_files_;
  fs::path folder_ = program_files_.path() / L"Morrowdesk";
  fs::path copy_ = folder_ / L"morrowdesk-installer.exe";
  std::string value_;
  std::wstring task_;
  // Not owned; autostart_ holds the scheduler.
  FakeScheduler* scheduler_ = nullptr;
  std::unique_ptr<Win32Autostart> autostart_;
};

TEST_F(Win32AutostartTest, EnableRegistersTheCopyAndRemovesTheOldRunValue) {
  write_run_value();
  EXPECT_FALSE(autostart_->is_enabled().value()) << "an old Run value never started the program";
  EXPECT_FALSE(fs::exists(folder_)) << "asking makes no copy";
  ASSERT_TRUE(autostart_->enable());
  const auto user = current_user_account();
  const auto sid = current_user_sid();
  ASSERT_TRUE(user) << user.error();
  ASSERT_TRUE(sid) << sid.error();
  // The last call has to be the registration, so enable asks nothing more of the scheduler
  // afterwards. The expected text joins task name, program, arguments and user with single spaces,
  // as the fake records them.
  EXPECT_EQ(scheduler_->calls.back(), L"register " + task_ + L" " + copy_.wstring() + L" --at-login " + user.value());
  ASSERT_EQ(scheduler_->registered.size(), 1u);
  EXPECT_EQ(scheduler_->registered.back().priority, 4);
  EXPECT_EQ(scheduler_->registered.back().security, logon_task_security(sid.value()));
  EXPECT_TRUE(fs::is_regular_file(copy_)) << "the task starts a copy that is there";
  EXPECT_EQ(run_value(), std::nullopt);
  EXPECT_TRUE(autostart_->is_enabled().value());
  ASSERT_TRUE(autostart_->enable()) << "enabling twice is fine";
  EXPECT_TRUE(autostart_->is_enabled().value());
}

// Nothing is enabled first: asking for the program to launch is itself what makes the copy.
TEST_F(Win32AutostartTest, LaunchProgramIsTheCopy) {
  auto program = autostart_->launch_program();
  ASSERT_TRUE(program) << program.error();
  EXPECT_EQ(program.value(), testing::utf8_path(copy_));
  EXPECT_TRUE(fs::is_regular_file(copy_));
}

TEST_F(Win32AutostartTest, DisableRemovesTaskAndRunValue) {
  ASSERT_TRUE(autostart_->enable());
  // Written after enable, which would have removed it; this way disable has both a task and a Run
  // value to clear.
  write_run_value();
  ASSERT_TRUE(autostart_->disable());
  EXPECT_TRUE(scheduler_->tasks.empty());
  EXPECT_EQ(run_value(), std::nullopt);
  EXPECT_FALSE(autostart_->is_enabled().value());
  EXPECT_TRUE(fs::is_regular_file(copy_)) << "the resume entry may still start the copy";
  EXPECT_TRUE(autostart_->disable()) << "disabling what is off is fine";
}

// Goes further than disable, which leaves the copy in place.
TEST_F(Win32AutostartTest, RemoveRegistrationTakesTaskRunValueCopyAndFolder) {
  ASSERT_TRUE(autostart_->enable());
  write_run_value();
  ASSERT_TRUE(autostart_->remove_registration());
  EXPECT_TRUE(scheduler_->tasks.empty());
  EXPECT_EQ(run_value(), std::nullopt);
  EXPECT_FALSE(fs::exists(folder_));
  EXPECT_TRUE(autostart_->remove_registration()) << "removing what is gone is fine";
}

TEST_F(Win32AutostartTest, ATaskThatWouldNotStartTheCopyAsWantedIsNotEnabled) {
  const std::pair<const char*, void (*)(RegisteredTask&)> stale[] = {
      {"the downloaded program",
       [](RegisteredTask& t) { t.program = L"C:\\Users\\ada\\Downloads\\morrowdesk-installer.exe"; }},
      {"no argument", [](RegisteredTask& t) { t.arguments.clear(); }},
      {"below normal priority", [](RegisteredTask& t) { t.priority = 7; }},
  };
  for (const auto& [name, change] : stale) {
    SCOPED_TRACE(name);
    // Puts a good task back at the start of each round, so the changes do not add up and the
    // lookup below finds an existing entry.
    ASSERT_TRUE(autostart_->enable());
    change(scheduler_->tasks[task_]);
    EXPECT_FALSE(autostart_->is_enabled().value());
    ASSERT_TRUE(autostart_->enable());  // registered again as it should be
    EXPECT_TRUE(autostart_->is_enabled().value());
  }
}

TEST_F(Win32AutostartTest, SchedulerFailuresAreReportedNotTakenForOff) {
  write_run_value();
  scheduler_->failing = true;
  // Tests the result itself, not its value: a scheduler that cannot be reached must give an error,
  // not a successful "false".
  EXPECT_FALSE(autostart_->is_enabled());
  const Status enabled = autostart_->enable();
  ASSERT_FALSE(enabled);
  EXPECT_NE(enabled.error().find("Access is denied"), std::string::npos) << enabled.error();
  // Holds only if enable registers the task before it deletes the Run value; the other order would
  // lose the old entry on a failure.
  EXPECT_TRUE(run_value().has_value()) << "nothing is removed while the task could not be registered";
  EXPECT_FALSE(autostart_->disable());
}

TEST(Win32Autostart, ProductNames) {
  EXPECT_STREQ(Win32Autostart::kValueName, "Morrowdesk");
  // Task and value names are left out, so the product's own defaults are what is checked; the fake
  // keeps the real scheduler out of it.
  const Win32Autostart product(ProgramCopy(), std::make_unique<FakeScheduler>());
  const auto sid = current_user_sid();
  ASSERT_TRUE(sid) << sid.error();
  // The SID in the name gives each user a separate task, so one user's registration does not
  // replace another's.
  EXPECT_EQ(product.task_name(), L"\\Morrowdesk\\Launch at login (" + sid.value() + L")");
}

// The system's Task Scheduler, as far as Wine's carries it (Wine has no logon triggers): a
// task that is not there reads as absent and deletes as done; registering either gives a task
// that reads back as launch at login, or fails with a text naming the Task Scheduler and the
// code, never a success without a task.
TEST(SystemTaskScheduler, RegistersReadsAndDeletesALogonTask) {
  auto scheduler = make_system_task_scheduler();
  const std::wstring name = L"\\Morrowdesk Tests\\Scheduler " + std::to_wstring(::GetCurrentProcessId());
  const auto user = current_user_account();
  ASSERT_TRUE(user) << user.error();
  (void)scheduler->remove(name);
  // The removal above clears a task left under this name by an earlier run, as process ids are
  // used again.
  auto before = scheduler->read(name);
  ASSERT_TRUE(before) << before.error();
  EXPECT_FALSE(before.value().has_value());

  const auto sid = current_user_sid();
  ASSERT_TRUE(sid) << sid.error();
  // Delay and priority are not set, so the PT10S and 4 read back below come from LogonTask's
  // defaults.
  const LogonTask task{.program = kProgram,
                       .arguments = kAtLoginArgument,
                       .user = user.value(),
                       .security = logon_task_security(sid.value())};
  const Status made = scheduler->register_logon_task(name, task);
  if (!made) {
    EXPECT_TRUE(made.error().starts_with("the Task Scheduler cannot register the logon task: ")) << made.error();
    EXPECT_NE(made.error().find("(0x"), std::string::npos) << made.error();
    // A refused registration must leave nothing behind; only once that is shown is the test
    // skipped.
    auto absent = scheduler->read(name);
    ASSERT_TRUE(absent) << absent.error();
    EXPECT_FALSE(absent.value().has_value());
    GTEST_SKIP() << "this Task Scheduler cannot register logon tasks: " << made.error();
  }
  auto after = scheduler->read(name);
  ASSERT_TRUE(after) << after.error();
  ASSERT_TRUE(after.value().has_value());
  EXPECT_EQ(after.value()->program, kProgram);
  EXPECT_EQ(after.value()->arguments, L"--at-login");
  EXPECT_EQ(after.value()->priority, 4);
  EXPECT_TRUE(after.value()->logon_trigger);
  EXPECT_EQ(after.value()->trigger_delay, L"PT10S");
  EXPECT_TRUE(after.value()->highest);
  EXPECT_TRUE(task_matches(*after.value(), task));

  // Both a check and the cleanup: it takes the test's task out of the real scheduler.
  EXPECT_TRUE(scheduler->remove(name));
  auto gone = scheduler->read(name);
  ASSERT_TRUE(gone) << gone.error();
  EXPECT_FALSE(gone.value().has_value());
  EXPECT_TRUE(scheduler->remove(name)) << "deleting what is not there is fine";
}

}  // namespace
}  // namespace md::win32
