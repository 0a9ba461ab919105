// Install scripts from addresses that are not the product's run with administrator rights
// only after the user said so, and the answer survives the restart only in a key that
// unelevated programs cannot write.
#include "core/install/script_consent.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/http/url.hpp"
#include "core/install/install_outcome.hpp"
#include "core/install/install_runner.hpp"
#include "core/model/machine_policies.hpp"
#include "core/telemetry/telemetry.hpp"
#include "support/fake_wsl.hpp"
#include "support/test_app.hpp"

namespace md {
namespace {

constexpr std::string_view kUnknown = "https://get.example.org/install.ps1";
const Account kDesktop{.name = "PC\\ada", .sid = "S-1-5-21-1-2-3-1001"};
// Ends in the SID of kDesktop, so an answer belongs to one account. The tests use the same path
// under both hives.
const std::string kStoredKey = "Software\\Morrowdesk\\Resume\\S-1-5-21-1-2-3-1001";

// The order of the members matters: t is given the address of processes, and wsl is built on
// t.tcp, so each must come after what it uses. Every test starts with kUnknown as the script
// address unless it sets another.
struct ScriptConsent : testing::Test {
  test::FakeProcesses processes;
  test::TestApp t{{.args = {}, .temp_dir = "/tmp-test", .processes = &processes, .desktop_account = kDesktop}};
  test::FakeWsl wsl{t.tcp};

  ScriptConsent() {
    processes.set_script(wsl.script());
    use_address(kUnknown);
    t.app.install_log.open();
  }

  // Writes all the install parameters anew with the same names, so two runs differ in nothing but
  // the address.
  void use_address(std::string_view address) {
    t.app.state.install_params.write(
        {.brand_name = "Acme", .command_name = "acme", .script_url = std::string(address)});
  }
  // The evidence that a script was run: started processes with "-Command" among what they were
  // given.
  [[nodiscard]] std::size_t powershell_runs() const { return processes.count_with("-Command"); }
  [[nodiscard]] std::vector<std::string> log_lines() const {
    std::vector<std::string> lines;
    for (const auto& e : t.shell.events_named("install-log")) lines.push_back(e.payload.get<std::string>());
    return lines;
  }
};

TEST_F(ScriptConsent, TheProductsOwnAddressRunsWithoutAQuestion) {
  // For the test app this address counts as the product's own, so a run with it needs no answer.
  use_address("https://h/install.ps1");
  ASSERT_TRUE(run_install(t.app, true));
  EXPECT_TRUE(t.shell.dialogs().empty());
  EXPECT_EQ(powershell_runs(), 1U);
}

TEST_F(ScriptConsent, AnotherAddressRunsOnlyAfterTheUserConfirmedIt) {
  // Only one answer is scripted for the whole test; the second address below finds none left.
  t.shell.script_answers({DialogAnswer::Ok});
  ASSERT_TRUE(run_install(t.app, true));
  const auto dialogs = t.shell.dialogs();
  ASSERT_EQ(dialogs.size(), 1U);
  EXPECT_EQ(dialogs[0].kind, DialogKind::OkCancel);
  EXPECT_TRUE(dialogs[0].waited);
  EXPECT_EQ(dialogs[0].title, "Run an install script from this address?");
  // The blank lines on both sides set the address apart as a paragraph of its own, uncut.
  EXPECT_NE(dialogs[0].message.find("\n\n" + std::string(kUnknown) + "\n\n"), std::string::npos)
      << "the address in full";
  EXPECT_EQ(dialogs[0].message.find("not encrypted"), std::string::npos);
  EXPECT_EQ(powershell_runs(), 1U);

  // The answer holds for the rest of the process, for this address only.
  ASSERT_TRUE(run_install(t.app, true));
  EXPECT_EQ(t.shell.dialogs().size(), 1U);
  use_address("https://get.example.org/other.ps1");
  // Same host, other file: the earlier Ok does not cover it. A second dialog appears, gets no Ok,
  // and the count of PowerShell runs stays at 2.
  EXPECT_FALSE(run_install(t.app, true));
  EXPECT_EQ(t.shell.dialogs().size(), 2U);
  EXPECT_EQ(powershell_runs(), 2U);
}

TEST_F(ScriptConsent, AnythingButOkRunsNothing) {
  for (const DialogAnswer answer : {DialogAnswer::Cancel, DialogAnswer::None}) {
    t.shell.script_answers({answer});
    const auto ran = run_install(t.app, true);
    ASSERT_FALSE(ran);
    EXPECT_EQ(ran.failure_kind(), FailureKind::ScriptNotRun);
    EXPECT_EQ(ran.error(), "The install script was not run: its address was not confirmed.");
  }
  EXPECT_EQ(powershell_runs(), 0U);
  EXPECT_EQ(t.shell.dialogs().size(), 2U) << "a refusal is not remembered: the next run asks again";
}

TEST_F(ScriptConsent, APlainHttpAddressIsCalledUnencrypted) {
  // Differs from kUnknown only in the scheme, so the extra warning must come from http.
  use_address("http://get.example.org/install.ps1");
  t.shell.script_answers({DialogAnswer::Cancel});
  EXPECT_FALSE(run_install(t.app, true));
  ASSERT_EQ(t.shell.dialogs().size(), 1U);
  EXPECT_NE(t.shell.dialogs()[0].message.find("is not encrypted (http:)"), std::string::npos);
}

TEST_F(ScriptConsent, TheQuestionIsInTheUsersLanguage) {
  // The language is read when the question is put, and the failure text follows it as well as the
  // dialog.
  t.app.state.language.write("zh");
  t.shell.script_answers({DialogAnswer::Cancel});
  const auto ran = run_install(t.app, true);
  ASSERT_EQ(t.shell.dialogs().size(), 1U);
  EXPECT_EQ(t.shell.dialogs()[0].title, "要运行来自此地址的安装脚本吗？");
  EXPECT_EQ(ran.error(), "安装脚本未运行：其地址未获确认。");
}

TEST_F(ScriptConsent, WhatIsNoWebAddressIsRefusedWithoutAQuestion) {
  for (const std::string address :
       {"C:\\Users\\ada\\Downloads\\install.ps1", "\\\\server\\share\\i.ps1", "file:///C:/i.ps1", "u"}) {
    use_address(address);
    // Were the question asked by mistake, this Ok would let the script run and the count at the
    // end would show it.
    t.shell.script_answers({DialogAnswer::Ok});
    const auto ran = run_install(t.app, true);
    ASSERT_FALSE(ran) << address;
    EXPECT_EQ(ran.failure_kind(), FailureKind::ScriptNotRun);
    EXPECT_EQ(ran.error(), "The install script address is not a web address: " + address);
  }
  EXPECT_TRUE(t.shell.dialogs().empty());
  EXPECT_EQ(powershell_runs(), 0U);
}

TEST_F(ScriptConsent, TheAdministratorsHostsRunWithoutAQuestionAndNoOtherRunsAtAll) {
  // One host per line. "*.cdn.example" lets eu.cdn.example through, while the first entry names a
  // single host.
  t.registry.put(Hive::LocalMachine, kPoliciesKey, "AllowedScriptHosts", "scripts.corp.example\n*.cdn.example\n");
  // Spare confirmations: if a host off the list led to a question, it would be answered Ok, and
  // the checks on dialogs and runs below would fail.
  t.shell.script_answers({DialogAnswer::Ok, DialogAnswer::Ok, DialogAnswer::Ok});
  use_address("https://scripts.corp.example/install.ps1");
  EXPECT_TRUE(run_install(t.app, true));
  use_address("https://eu.cdn.example/install.ps1");
  EXPECT_TRUE(run_install(t.app, true));
  EXPECT_EQ(powershell_runs(), 2U);
  // Not even the product's own address, nor one the user would confirm.
  for (const std::string& address : {std::string(kUnknown), std::string("https://h/install.ps1")}) {
    use_address(address);
    const auto ran = run_install(t.app, true);
    ASSERT_FALSE(ran) << address;
    EXPECT_EQ(ran.failure_kind(), FailureKind::ScriptNotRun);
    EXPECT_EQ(ran.error(),
              "The install script address is not allowed on this computer: " + parse_url(address).value().host);
  }
  EXPECT_TRUE(t.shell.dialogs().empty());
  EXPECT_EQ(powershell_runs(), 2U);
  t.app.state.language.write("zh");
  EXPECT_EQ(run_install(t.app, true).error(), "此计算机不允许使用该安装脚本地址：h");
}

TEST_F(ScriptConsent, TheAdministratorsAddressServesWhenNoneIsGiven) {
  t.registry.put(Hive::LocalMachine, kPoliciesKey, "ScriptUrl", "https://scripts.corp.example/install.ps1");
  // The host of the policy's own address is listed too, so the run goes ahead without a question.
  t.registry.put(Hive::LocalMachine, kPoliciesKey, "AllowedScriptHosts", "scripts.corp.example");
  t.app.state.install_params.write({.brand_name = "Acme", .command_name = "acme", .script_url = {}});
  EXPECT_TRUE(run_install(t.app, true));
  ASSERT_EQ(powershell_runs(), 1U);
  // Looks for the address inside the command, which shows that the policy's value reached
  // PowerShell and not merely that something ran.
  EXPECT_EQ(processes.count_with("irm 'https://scripts.corp.example/install.ps1'"), 1U);
}

TEST_F(ScriptConsent, ARunNotLetRunTakesThePageBackToItsCommandEntry) {
  const Error declined{"The install script was not run: its address was not confirmed.", FailureKind::ScriptNotRun};
  report_install_failure(t.app, declined, RebootFlag::Set);
  // Work left to the background has to finish first, or a late event or telemetry request would
  // escape the checks below.
  t.app.workers.join_all();
  const auto events = t.shell.events();
  ASSERT_EQ(events.size(), 3U);
  EXPECT_EQ(events[0].name, "install-log");
  EXPECT_EQ(events[0].payload, "[error] " + declined.message);
  EXPECT_EQ(events[1].name, "install-cancelled");
  EXPECT_EQ(events[1].payload, declined.message);
  EXPECT_EQ(events[2].name, "server-status");
  // Stays false although RebootFlag::Set was passed in.
  EXPECT_FALSE(t.app.state.reboot_pending);
  EXPECT_TRUE(t.http.requests().empty()) << "the user's own choice sends no failure telemetry";
}

TEST_F(ScriptConsent, AConfirmationOutlivesTheRestartOnlyInTheAdministratorsKey) {
  t.shell.script_answers({DialogAnswer::Ok});
  ASSERT_TRUE(run_install(t.app, true));
  // Stands for the moment before the restart: the confirmed address is written under the machine
  // hive, in the account's key.
  ASSERT_TRUE(write_resume_entry(t.app));
  EXPECT_EQ(t.registry.text(Hive::LocalMachine, kStoredKey, "ScriptUrl"), std::string(kUnknown));

  // The program after the restart: the kept answer is taken in once and removed.
  test::FakeProcesses after_processes;
  test::TestApp after{{.args = {"--resume-install"},
                       .temp_dir = "/tmp-test",
                       .processes = &after_processes,
                       .desktop_account = kDesktop}};
  test::FakeWsl after_wsl{after.tcp};
  after_processes.set_script(after_wsl.script());
  // The second app has a registry and state of its own, so what would survive the restart is
  // carried over by hand: the stored answer here, the install parameters on the next line.
  after.registry.put(Hive::LocalMachine, kStoredKey, "ScriptUrl", std::string(kUnknown));
  after.app.state.install_params.write(t.app.state.install_params_snapshot());
  restore_consent_from_resume(after.app);
  // The value is gone before the run, yet no question follows: from here on the answer lives only
  // in this process, and a further restart would need it stored again.
  EXPECT_FALSE(after.registry.has_value(Hive::LocalMachine, kStoredKey, "ScriptUrl"));
  ASSERT_TRUE(run_install(after.app, true));
  EXPECT_TRUE(after.shell.dialogs().empty());
  EXPECT_EQ(after_processes.count_with("-Command"), 1U);
}

TEST_F(ScriptConsent, AnAnswerPlantedInTheUsersOwnKeysCountsForNothing) {
  // Tried at the same path as the real key and, below, at its parent. If either counted,
  // run_install would go ahead without a dialog and both checks at the end would fail.
  t.registry.put(Hive::CurrentUser, kStoredKey, "ScriptUrl", std::string(kUnknown));
  t.registry.put(Hive::CurrentUser, "Software\\Morrowdesk\\Resume", "ScriptUrl", std::string(kUnknown));
  restore_consent_from_resume(t.app);
  t.shell.script_answers({DialogAnswer::Cancel});
  EXPECT_FALSE(run_install(t.app, true));
  EXPECT_EQ(t.shell.dialogs().size(), 1U);
}

TEST_F(ScriptConsent, ARestartWithoutAConfirmationRemovesAnOldOne) {
  t.registry.put(Hive::LocalMachine, kStoredKey, "ScriptUrl", "https://old.example/i.ps1");
  // This address needs no confirmation, so there is no answer to store, and the entry left from an
  // earlier address must go instead of staying valid for a later run.
  use_address("https://h/install.ps1");
  ASSERT_TRUE(write_resume_entry(t.app));
  EXPECT_FALSE(t.registry.has_value(Hive::LocalMachine, kStoredKey, "ScriptUrl"));
}

}  // namespace
}  // namespace md
