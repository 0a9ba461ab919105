/*
 * Checks how an installation runs through PowerShell and what its outcome changes: the command
 * text, the lines and steps sent to the page, the registry, the cached installed state and the
 * failure kind. The fixture gives an App fake processes, and tests set the script's behaviour or
 * the registry before they call run_install. Success clears stored install values, exit codes 2
 * and 3 get kinds of their own, and a stored wsl-pending phase turns the run into a restart
 * request. That path writes a resume command to RunOnce, whose quoting and length limit the last
 * tests check.
 */
#include "core/install/install_runner.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/install/install_outcome.hpp"
#include "core/ports/power.hpp"
#include "core/text/quoting.hpp"
#include "support/case_name.hpp"
#include "support/fake_wsl.hpp"
#include "support/test_app.hpp"
#include "support/windows_command_line_split.hpp"

namespace md {
namespace {

using test::FakeRun;

// Ends inside an open single-quoted string, right where the script address goes. Read-Host is
// replaced by a function that returns an empty string, so a prompt in the script does not hold up
// a run that nobody answers. The text is compared as a whole, so a change to it in
// build_install_command must be repeated here, together with the size below.
constexpr std::string_view kPrefix =
    "[Console]::OutputEncoding = [System.Text.Encoding]::UTF8; $OutputEncoding = [System.Text.Encoding]::UTF8; "
    "[Net.ServicePointManager]::SecurityProtocol = [Net.SecurityProtocolType]::Tls12; "
    "[Net.WebRequest]::DefaultWebProxy.Credentials = [Net.CredentialCache]::DefaultNetworkCredentials; "
    "function global:Read-Host { param([string]$Prompt) return '' }; & ([scriptblock]::Create((irm '";

TEST(InstallCommand, HasTheFixedTextAndQuotedParameters) {
  const auto command =
      build_install_command({.brand_name = "O'Brien", .command_name = "ob", .script_url = "https://h/i.ps1"});
  ASSERT_TRUE(command);
  // The fixed text with the proxy credentials statement.
  EXPECT_EQ(kPrefix.size(), 380U);
  // Inside PowerShell single quotes a quote is written twice, so O'Brien becomes 'O''Brien'. The
  // closing exit passes on the script's own code, which run_install needs to tell 2 and 3 from
  // other failures.
  EXPECT_EQ(command.value(),
            std::string(kPrefix) + "https://h/i.ps1')))  -BrandName 'O''Brien' -CommandName 'ob' ; exit $LASTEXITCODE");
}

TEST(InstallCommand, AbsentNamesContributeNothing) {
  const auto brand_only = build_install_command({.brand_name = "Acme", .command_name = {}, .script_url = "u"});
  ASSERT_TRUE(brand_only);
  EXPECT_NE(brand_only.value().find(" -BrandName 'Acme'"), std::string::npos);
  EXPECT_EQ(brand_only.value().find("-CommandName"), std::string::npos);
  const auto none = build_install_command({.brand_name = {}, .command_name = {}, .script_url = "u"});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none.value().ends_with("u')))  ; exit $LASTEXITCODE"));
  // Empty is not absent: it is passed as '' where an absent brand leaves the parameter out.
  const auto empty_brand = build_install_command({.brand_name = "", .command_name = {}, .script_url = "u"});
  EXPECT_NE(empty_brand.value().find(" -BrandName ''"), std::string::npos);
}

TEST(InstallCommand, NoAddressIsAnError) {
  const auto command = build_install_command({.brand_name = "Acme", .command_name = "acme", .script_url = {}});
  ASSERT_FALSE(command);
  EXPECT_EQ(command.error(), "No install script URL configured");
}

// An App whose programs run in a fake WSL.
struct InstallFixture : testing::Test {
  // The order of these members matters: t is given the address of processes and wsl is built from
  // t.tcp, so each comes after what it uses.
  test::FakeProcesses processes;
  test::TestApp t{{.args = {}, .temp_dir = "/tmp-test", .processes = &processes}};
  test::FakeWsl wsl{t.tcp};

  InstallFixture() {
    processes.set_script(wsl.script());
    t.app.state.install_params.write({.brand_name = "Acme", .command_name = "acme", .script_url = "https://h/i.ps1"});
    t.app.install_log.open();
  }

  std::vector<std::string> log_lines() const {
    std::vector<std::string> lines;
    for (const auto& e : t.shell.events_named("install-log")) lines.push_back(e.payload.get<std::string>());
    return lines;
  }

  void script_exits(std::int32_t code, std::string out = {}) {
    // The lambda copies code and out because it runs later, inside run_install, when these
    // parameters no longer exist.
    wsl.on_install([code, out](const ProcessSpec&) { return FakeRun{.out = out, .exit_code = code}; });
  }
};

TEST_F(InstallFixture, RunsPowershellHiddenWithTheExactArguments) {
  const auto ran = run_install(t.app, true);
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_EQ(ran.value(), InstallRun::Installed);
  const auto started = processes.started();
  ASSERT_EQ(started.size(), 1U);
  EXPECT_EQ(started[0].program, "powershell");
  ASSERT_EQ(started[0].args.size(), 6U);
  EXPECT_EQ(std::vector<std::string>(started[0].args.begin(), started[0].args.begin() + 5),
            (std::vector<std::string>{"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-Command"}));
  EXPECT_TRUE(started[0].hide_window);
  EXPECT_FALSE(started[0].as_desktop_user) << "the install script runs with administrator rights";
  // The lines marked ==> come from run_install itself, the last two from the output of the fake
  // script.
  EXPECT_EQ(log_lines(),
            (std::vector<std::string>{"==> Log file: " + t.app.install_log.path(), "==> Running install.ps1...",
                                      "Installing Morrowdesk...", "Installed."}));
  const auto steps = t.shell.events_named("install-step");
  ASSERT_EQ(steps.size(), 2U);
  EXPECT_EQ(steps[0].payload.dump(), R"({"step":1,"total":2,"label":"Running installer"})");
  EXPECT_EQ(steps[1].payload.dump(), R"({"step":2,"total":2,"label":"Done"})");
}

TEST_F(InstallFixture, StepLabelFollowsTheLanguage) {
  t.app.state.language.write("zh");
  ASSERT_TRUE(run_install(t.app, true));
  EXPECT_EQ(t.shell.events_named("install-step").at(0).payload["label"], "运行安装程序");
}

// The command is built only after the log file line, the running line and step 1 are out, so these
// stay on the page although no process is started.
TEST_F(InstallFixture, NoAddressFailsAfterTheFirstLines) {
  t.app.state.install_params.write({.brand_name = "Acme", .command_name = {}, .script_url = {}});
  const auto ran = run_install(t.app, true);
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error(), "No install script URL configured");
  EXPECT_EQ(ran.failure_kind(), FailureKind::Other);
  EXPECT_EQ(log_lines().size(), 2U);
  EXPECT_EQ(t.shell.events_named("install-step").size(), 1U);
  EXPECT_TRUE(processes.started().empty());
}

TEST_F(InstallFixture, SkippedWhenInstalledAndNotForced) {
  wsl.installed = true;
  const auto ran = run_install(t.app, false);
  ASSERT_TRUE(ran);
  EXPECT_EQ(ran.value(), InstallRun::AlreadyInstalled);
  EXPECT_EQ(log_lines(), (std::vector<std::string>{"==> Log file: " + t.app.install_log.path()}));
  // Counts only runs that pass -Command, since finding out whether the program is installed may
  // start other processes.
  EXPECT_EQ(processes.count_with("-Command"), 0U);
}

TEST_F(InstallFixture, PowershellThatCannotStartFailsWithTheSystemText) {
  wsl.on_install(
      [](const ProcessSpec&) { return FakeRun{.start_error = "The system cannot find the file specified."}; });
  const auto ran = run_install(t.app, true);
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error(), "The system cannot find the file specified.");
  EXPECT_EQ(ran.failure_kind(), FailureKind::Other);
}

TEST_F(InstallFixture, OutputOfBothStreamsIsEmittedBeforeTheOutcome) {
  // A lone \r ends a line just as \r\n does, so both progress texts arrive. Colour sequences are
  // stripped, which turns \x1b[32mok\x1b[0m into ok; the line of = signs is dropped, and "no end"
  // is emitted although no line feed follows it.
  wsl.on_install([](const ProcessSpec&) {
    return FakeRun{
        .out = "\x1b[32mok\x1b[0m\r\nDownloading 45%\rDownloading 46%\r====\nno end", .err = "warn\n", .chunk = 3};
  });
  ASSERT_TRUE(run_install(t.app, true));
  auto lines = log_lines();
  // Nothing fixes the order between the two streams, so warn may land anywhere among the script's
  // lines. The two leading ==> lines keep their places; sorting the rest makes the comparison
  // stable.
  std::sort(lines.begin() + 2, lines.end());
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 2, lines.end()),
            (std::vector<std::string>{"Downloading 45%", "Downloading 46%", "no end", "ok", "warn"}));
  // The "Done" step comes after every line of the script.
  const auto events = t.shell.events();
  EXPECT_EQ(events.back().name, "install-step");
}

struct ExitCase {
  std::int32_t code;
  FailureKind kind;
  const char* error;
};

void PrintTo(const ExitCase& c, std::ostream* out) { *out << "exit code " << c.code; }

class ExitCodes : public InstallFixture, public testing::WithParamInterface<ExitCase> {};

TEST_P(ExitCodes, BecomeTheirFailureKindsAndTexts) {
  script_exits(GetParam().code);
  const auto ran = run_install(t.app, true);
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.failure_kind(), GetParam().kind);
  EXPECT_EQ(ran.error(), GetParam().error);
  // A failed run does not settle whether the program is installed, so the cache holds neither
  // answer.
  EXPECT_EQ(t.app.state.installed.load(), InstalledCache::Undetermined);
}

// Of these codes only 2 and 3 have kinds and fixed texts; their neighbours 1 and 4 fall to Other
// with the number in the text. Negative codes are printed with their sign and not as large
// unsigned numbers.
INSTANTIATE_TEST_SUITE_P(Cases, ExitCodes,
                         testing::Values(ExitCase{2, FailureKind::NetworkError, "NETWORK_ERROR"},
                                         ExitCase{3, FailureKind::DiskError, "DISK_ERROR"},
                                         ExitCase{1, FailureKind::Other, "install.ps1 exited with code 1"},
                                         ExitCase{-1, FailureKind::Other, "install.ps1 exited with code -1"},
                                         ExitCase{-1073741819, FailureKind::Other,
                                                  "install.ps1 exited with code -1073741819"},
                                         ExitCase{4, FailureKind::Other, "install.ps1 exited with code 4"}));

TEST_F(InstallFixture, SuccessCleansTheRegistryAndSetsTheCache) {
  // The phase is compared with case, so this value is not taken as pending; the lower case one
  // would send the run down the restart path.
  t.registry.put(Hive::CurrentUser, kInstallKey, "InstallPhase", "WSL-PENDING");
  t.registry.put(Hive::CurrentUser, kInstallKey, "BrandName", "Acme");
  t.registry.put(Hive::CurrentUser, kInstallKey, "ScriptUrl", "https://h/i.ps1");
  t.registry.put(Hive::CurrentUser, kRunOnceKey, kResumeValue, "old");
  const auto ran = run_install(t.app, true);
  ASSERT_TRUE(ran);
  EXPECT_FALSE(t.registry.has_value(Hive::CurrentUser, kInstallKey, "InstallPhase"));
  EXPECT_FALSE(t.registry.has_value(Hive::CurrentUser, kInstallKey, "BrandName"));
  EXPECT_TRUE(t.registry.has_value(Hive::CurrentUser, kInstallKey, "ScriptUrl"));
  // The old resume entry has to go as well, or Windows would start the installer once more at the
  // next sign-in after a finished installation.
  EXPECT_FALSE(t.registry.has_value(Hive::CurrentUser, kRunOnceKey, kResumeValue));
  EXPECT_EQ(t.app.state.installed.load(), InstalledCache::Installed);
}

// The stored phase decides here even though the fake script reports success. Autostart is switched
// off and a RunOnce entry takes over, so that the program is not started twice after the restart.
TEST_F(InstallFixture, PendingPhaseTakesTheRestartPath) {
  t.registry.put(Hive::CurrentUser, kInstallKey, "InstallPhase", "wsl-pending");
  t.autostart.enabled = true;
  const auto ran = run_install(t.app, true);
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.failure_kind(), FailureKind::RebootRequired);
  EXPECT_EQ(ran.error(), "REBOOT_REQUIRED");
  const auto lines = log_lines();
  EXPECT_EQ(std::vector<std::string>(lines.end() - 2, lines.end()),
            (std::vector<std::string>{"==> Temporarily disabled autostart to avoid duplicate startup after reboot.",
                                      "==> Installation will resume automatically after restart."}));
  EXPECT_FALSE(t.autostart.enabled);
  EXPECT_EQ(t.registry.text(Hive::CurrentUser, kRunOnceKey, kResumeValue),
            "\"/opt/morrowdesk/morrowdesk-installer\" --resume-install --brand-name=Acme --command-name=acme "
            "--script-url=https://h/i.ps1");
  // The brand is stored as well as written into the resume command, so a resumed run can find it
  // even when the command had to leave it out. The phase stays pending.
  EXPECT_EQ(t.registry.text(Hive::CurrentUser, kInstallKey, "BrandName"), "Acme");
  EXPECT_EQ(t.registry.text(Hive::CurrentUser, kInstallKey, "InstallPhase"), "wsl-pending");
}

TEST_F(InstallFixture, RestartPathWithAutostartOffSaysOnlyThatItResumes) {
  t.registry.put(Hive::CurrentUser, kInstallKey, "InstallPhase", "wsl-pending");
  ASSERT_FALSE(run_install(t.app, true));
  EXPECT_EQ(log_lines().back(), "==> Installation will resume automatically after restart.");
  EXPECT_EQ(t.autostart.disable_calls, 0);
}

TEST_F(InstallFixture, RestartPathWarnsWhenAutostartCannotBeDisabled) {
  t.registry.put(Hive::CurrentUser, kInstallKey, "InstallPhase", "wsl-pending");
  t.autostart.enabled = true;
  t.autostart.fail_disable = true;
  ASSERT_FALSE(run_install(t.app, true));
  const auto lines = log_lines();
  EXPECT_EQ(lines[lines.size() - 2], "==> Warning: Failed to temporarily disable autostart: autostart disable failed");
}

TEST_F(InstallFixture, RestartPathWarnsWhenRunOnceCannotBeOpened) {
  t.registry.put(Hive::CurrentUser, kInstallKey, "InstallPhase", "wsl-pending");
  t.registry.set_fail_create_write(true);
  t.autostart.enabled = true;
  const auto ran = run_install(t.app, true);
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.failure_kind(), FailureKind::RebootRequired);
  EXPECT_EQ(ran.error(), "REBOOT_REQUIRED");
  const std::string last = log_lines().back();
  EXPECT_TRUE(last.starts_with("==> Warning: Failed to write RunOnce registry: Failed to open RunOnce key: ")) << last;
  // Autostart stays on when the resume entry could not be written; switching it off as well would
  // leave neither of the two to start the program after the restart.
  EXPECT_TRUE(t.autostart.enabled);
}

struct ExePathCase {
  const char* name;
  Error failure;
  const char* warning;  // the last log line
};

class RestartPathExePath : public InstallFixture, public testing::WithParamInterface<ExePathCase> {};

// The restart path still asks for the restart when the program's copy is unknown; only
// the warning says why there is no resume entry.
TEST_P(RestartPathExePath, ReportsWhyItIsUnknown) {
  t.registry.put(Hive::CurrentUser, kInstallKey, "InstallPhase", "wsl-pending");
  t.autostart.set_program(GetParam().failure);
  const auto ran = run_install(t.app, true);
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.failure_kind(), FailureKind::RebootRequired);
  EXPECT_EQ(log_lines().back(), GetParam().warning);
  EXPECT_FALSE(t.registry.has_value(Hive::CurrentUser, kRunOnceKey, kResumeValue));
}

// A path that is not valid Unicode is told by its kind; its text alone is not enough.
INSTANTIATE_TEST_SUITE_P(
    Cases, RestartPathExePath,
    testing::Values(
        ExePathCase{"system_error", fail("Access is denied."),
                    "==> Warning: Failed to write RunOnce registry: Failed to get exe path: Access is denied."},
        ExePathCase{"not_utf8", fail(FailureKind::ExePathNotUtf8),
                    "==> Warning: Failed to write RunOnce registry: Exe path contains invalid UTF-8"},
        ExePathCase{"other_with_the_same_words", fail("Exe path contains invalid UTF-8"),
                    "==> Warning: Failed to write RunOnce registry: Failed to get exe path: Exe path contains invalid "
                    "UTF-8"}),
    test::CaseName{});

struct ResumeCase {
  const char* name;
  InstallParams params;
};

void PrintTo(const ResumeCase& c, std::ostream* out) { *out << c.name; }

class ResumeCommandRoundTrip : public testing::TestWithParam<ResumeCase> {};

TEST_P(ResumeCommandRoundTrip, ReadsBackTheSameValues) {
  const std::string exe = "C:\\Program Files\\Morrowdesk\\morrowdesk-installer.exe";
  const std::string line = build_resume_command(exe, GetParam().params);
  const auto args = split_windows_command_line(line);
  ASSERT_GE(args.size(), 2U) << line;
  EXPECT_EQ(args[0], exe);
  EXPECT_EQ(args[1], "--resume-install");
  // Drops only the program's path. --resume-install stays in and is ignored by the parser, which
  // picks out the three value options alone.
  const auto parsed = parse_install_args(std::vector<std::string>(args.begin() + 1, args.end()));
  EXPECT_EQ(parsed.params, GetParam().params) << line;
}

// By the Windows rules backslashes are doubled only in front of a quote. The brand in
// backslashes_before_quote has two before its quote, so they are written as four and a fifth
// escapes the quote. brand_absent and tab_and_empty keep absent and empty apart: the brand of the
// first must come back missing, the command name of the second as an empty string.
INSTANTIATE_TEST_SUITE_P(
    Values, ResumeCommandRoundTrip,
    testing::Values(
        ResumeCase{"plain", {.brand_name = "Acme", .command_name = "acme", .script_url = "https://h/i.ps1"}},
        ResumeCase{"brand_absent", {.brand_name = {}, .command_name = "z", .script_url = "https://h/i.ps1"}},
        ResumeCase{"blank_in_brand", {.brand_name = "Acme Corp", .command_name = "acme", .script_url = "u"}},
        ResumeCase{"quotes", {.brand_name = "say \"hi\"", .command_name = "it's", .script_url = "u"}},
        ResumeCase{"backslashes_before_quote",
                   {.brand_name = "a\\\\\"b\\", .command_name = "c\\ d\\\\", .script_url = "u"}},
        ResumeCase{"shell_syntax",
                   {.brand_name = "$(rm -rf /); `id` & | ;",
                    .command_name = "%PATH% ^x",
                    .script_url = "https://h/i.ps1?a=1&b=2"}},
        ResumeCase{"tab_and_empty", {.brand_name = "a\tb", .command_name = "", .script_url = "u"}},
        ResumeCase{"unicode", {.brand_name = "中文 名", .command_name = "名", .script_url = "u"}}),
    [](const testing::TestParamInfo<ResumeCase>& param) { return std::string(param.param.name); });

TEST(ResumeCommand, AbsentBrandLeavesItOut) {
  EXPECT_EQ(build_resume_command("C:\\m.exe", {.brand_name = {}, .command_name = "z", .script_url = "u"}),
            "\"C:\\m.exe\" --resume-install --command-name=z --script-url=u");
}

TEST(ResumeCommand, TooLongForWindowsFallsBackToTheProgramAlone) {
  const InstallParams fits{.brand_name = "b", .command_name = "c", .script_url = "https://h/" + std::string(150, 'x')};
  const std::string line = build_resume_command("C:\\m.exe", fits);
  EXPECT_LE(line.size(), kRunOnceMaxLength);
  EXPECT_NE(line.find("--script-url="), std::string::npos);

  // With 260 times x the line would have 343 characters. Then every value option goes, the short
  // names too, and the resumed run has to take the values from the registry.
  const InstallParams too_long{
      .brand_name = "b", .command_name = "c", .script_url = "https://h/" + std::string(260, 'x')};
  EXPECT_EQ(build_resume_command("C:\\m.exe", too_long), "\"C:\\m.exe\" --resume-install");
}

TEST(ResumeCommand, LengthLimitCountsWindowsCharactersNotBytes) {
  // 100 Chinese characters are 300 bytes of UTF-8 but 100 characters for Windows.
  std::string brand;
  for (int i = 0; i < 100; ++i) brand += "中";
  // With its options this line is about 156 characters but 356 bytes, more than the 343 that were
  // too long above, so a count in bytes would drop the brand.
  const std::string line =
      build_resume_command("C:\\m.exe", {.brand_name = brand, .command_name = {}, .script_url = "u"});
  EXPECT_NE(line.find("--brand-name="), std::string::npos);
}

}  // namespace
}  // namespace md
