/*
 * Checks what changes when the program runs as one account while the desktop belongs to another.
 * The first two tests call plan_for_accounts directly and look at the plan it returns. The
 * SeparateAccounts tests build a whole App on fakes, with kAdmin as the program's account and kAda
 * as the desktop's. They send the start-up worker or the installer through it, then read the
 * effects from the shell's events, the log and the registry.
 */
#include "core/model/accounts.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/context/launch_at_login.hpp"
#include "core/install/install_outcome.hpp"
#include "core/install/install_runner.hpp"
#include "core/lifecycle/startup.hpp"
#include "core/lifecycle/startup_worker.hpp"
#include "support/fake_wsl.hpp"
#include "support/test_app.hpp"

namespace md {
namespace {

const Account kAda{.name = "PC\\ada", .sid = "S-1-5-21-1-2-3-1001"};
const Account kAdmin{.name = "PC\\admin", .sid = "S-1-5-21-1-2-3-500"};
// HKEY_USERS holds one subtree per user, named by the SID, so the path needs that prefix. Under
// HKEY_CURRENT_USER kRunOnceKey stands alone.
const std::string kAdaRunOnce = "S-1-5-21-1-2-3-1001\\" + std::string(kRunOnceKey);

// Doubt counts as one account: a missing account or an empty SID gives separate = false. SIDs are
// compared without regard to letter case, so "s-1-5-21-1-2-3-1001" is still kAda.
TEST(AccountPlan, SeparateOnlyWhenBothAccountsAreKnownAndDiffer) {
  struct Case {
    const char* name;
    std::optional<Account> program;
    std::optional<Account> desktop;
    bool separate;
  };
  const Case cases[] = {
      {"the same account", kAda, kAda, false},
      {"the same identifier in other letters", kAda, Account{.name = "pc\\ADA", .sid = "s-1-5-21-1-2-3-1001"}, false},
      {"no shell to ask (early at sign-in)", kAdmin, std::nullopt, false},
      {"the program's own account unknown", std::nullopt, kAda, false},
      {"an identifier missing", kAdmin, Account{.name = "PC\\ada", .sid = ""}, false},
      {"an administrator's password typed for a standard user", kAdmin, kAda, true},
  };
  for (const Case& c : cases) {
    const AccountPlan plan = plan_for_accounts(c.program, c.desktop);
    EXPECT_EQ(plan.separate, c.separate) << c.name;
    // The refusal, the notice and the run-once key have to follow separate together; a plan with a
    // notice but no refusal would fail here.
    EXPECT_EQ(plan.launch_at_login_refusal.has_value(), c.separate) << c.name;
    EXPECT_EQ(plan.notice.empty(), !c.separate) << c.name;
    const UserKey expected = c.separate ? UserKey{.hive = Hive::Users, .path = kAdaRunOnce}
                                        : UserKey{.hive = Hive::CurrentUser, .path = std::string(kRunOnceKey)};
    EXPECT_EQ(plan.run_once, expected) << c.name;
  }
}

TEST(AccountPlan, NoticeNamesBothAccounts) {
  const AccountPlan plan = plan_for_accounts(kAdmin, kAda);
  EXPECT_EQ(plan.notice, (std::vector<std::string>{
                             "==> Warning: Morrowdesk runs as PC\\admin, but this desktop belongs to PC\\ada.",
                             "==> Warning: The Morrowdesk server, its WSL distribution and its settings belong to "
                             "PC\\admin, the account that runs this program, not to PC\\ada.",
                         }));
  EXPECT_EQ(*plan.launch_at_login_refusal,
            "Launch at login is not enabled: Morrowdesk runs as PC\\admin, who does not sign in to this desktop, "
            "and a logon task of PC\\ada cannot start a program that needs administrator rights "
            "(ERROR_ELEVATION_REQUIRED).");
}

// An App of an administrator's account on a standard user's desktop.
struct SeparateAccounts : testing::Test {
  // Declared before t because t's options take its address; members are built in this order and
  // destroyed in reverse.
  test::FakeProcesses processes;
  test::TestApp t{{.args = {"--start-install", "--brand-name=Acme", "--script-url=https://h/i.ps1"},
                   .temp_dir = "/tmp-test",
                   .processes = &processes,
                   .program_account = kAdmin,
                   .desktop_account = kAda}};
  // Takes t.tcp, so it has to come after t.
  test::FakeWsl wsl{t.tcp};

  SeparateAccounts() {
    processes.set_script(wsl.script());
    t.http.respond_with(
        [](const HttpRequest&) { return Result<HttpResponse>(HttpResponse{.status = 200, .body = {}}); });
  }
  [[nodiscard]] std::string log_file() { return t.files.read_all(t.app.install_log.path()).value_or(""); }
};

TEST_F(SeparateAccounts, SaysSoFirstAndNeverEnablesLaunchAtLogin) {
  t.shell.create_tray();
  run_startup_worker(t.app, compute_startup_flags(t.app));
  // Waits for the app's worker threads, so the events, the log and the call counts read below are
  // complete.
  t.app.workers.join_all();
  const auto logs = t.shell.events_named("install-log");
  // Stops the test here if there are fewer than two entries, as logs[0] and logs[1] are read next.
  ASSERT_GE(logs.size(), 2U);
  EXPECT_EQ(logs[0].payload, plan_for_accounts(kAdmin, kAda).notice[0]);
  EXPECT_EQ(logs[1].payload, plan_for_accounts(kAdmin, kAda).notice[1]);
  EXPECT_EQ(t.shell.events_named("install-success").size(), 1U);
  // Installed, yet launch at login stays off, with the reason in the log.
  EXPECT_EQ(t.autostart.enable_calls, 0);
  const std::string log = log_file();
  // find() answers npos, the largest value, when the warning is missing, so its absence fails this
  // comparison too.
  EXPECT_LT(log.find("] ==> Warning: Morrowdesk runs as PC\\admin"), log.find("emit initial-state"));
  EXPECT_NE(log.find("] ==> Launch at login is not enabled: "), std::string::npos);
  // Off even where an earlier logon task is still registered, and the page cannot turn it on.
  t.autostart.enabled = true;
  EXPECT_FALSE(launch_at_login_enabled(t.app).value());
  EXPECT_FALSE(t.invoke("shell.enable_autostart").ok);
  EXPECT_EQ(t.autostart.enable_calls, 0);
}

// The entry that resumes the installation after a restart has to be in the hive of the user who
// signs in, which is kAda. In kAdmin's own hive it would not run at kAda's sign-in.
TEST_F(SeparateAccounts, ResumeEntryGoesToTheDesktopUser) {
  t.app.install_log.open();
  t.app.state.install_params.write({.brand_name = "Acme", .command_name = {}, .script_url = "https://h/i.ps1"});
  wsl.on_install([this](const ProcessSpec&) {
    // The phase goes to the program account's own hive, unlike the resume entry. Finding
    // "wsl-pending" there, run_install reports RebootRequired.
    t.registry.put(Hive::CurrentUser, kInstallKey, "InstallPhase", "wsl-pending");
    return test::FakeRun{};
  });
  const auto ran = run_install(t.app, false);
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.failure_kind(), FailureKind::RebootRequired);
  EXPECT_TRUE(t.registry.text(Hive::Users, kAdaRunOnce, kResumeValue)->starts_with("\"/opt/morrowdesk/"));
  EXPECT_FALSE(t.registry.has_value(Hive::CurrentUser, kRunOnceKey, kResumeValue));

  // The next successful run removes it from there.
  wsl.on_install([](const ProcessSpec&) { return test::FakeRun{}; });
  // The new install handler leaves the registry alone, so the phase is set by hand; otherwise
  // "wsl-pending" from the first run would still be there.
  t.registry.put(Hive::CurrentUser, kInstallKey, "InstallPhase", "done");
  ASSERT_TRUE(run_install(t.app, true));
  EXPECT_FALSE(t.registry.has_value(Hive::Users, kAdaRunOnce, kResumeValue));
}

}  // namespace
}  // namespace md
