// wsl.exe's own failures: its messages in either encoding, the troubles they name by code
// and token whatever the language, and what reaches the logs.
#include "core/wsl/wsl_failure.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/server/server_control.hpp"
#include "core/server/server_probe.hpp"
#include "support/case_name.hpp"
#include "support/fake_processes.hpp"
#include "support/test_app.hpp"

namespace md {
namespace {

// The bytes of `text` (ASCII and BMP characters given as UTF-8) in UTF-16LE.
std::string utf16le(std::u16string_view text, bool bom = false) {
  // The optional mark FF FE comes first, so the same text can be tested with and without it.
  std::string bytes = bom ? std::string("\xFF\xFE") : std::string();
  for (const char16_t unit : text) {
    // Low byte first: the E of "Error", 0x0045, becomes 45 00, and 错, 0x9519, becomes 19 95.
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>(unit >> 8);
  }
  return bytes;
}

// A wrong guess can go either way, so both encodings are tried with ASCII and with Chinese text.
// Literals are split where a hex digit follows a hex escape, which would otherwise run on into it.
// The last input holds zero bytes, so its length, 7, is passed: FF FE is the mark, 00 D8 the lone
// unit 0xD800, 41 00 the A, and 42 a byte without a partner.
TEST(WslOutput, IsDecodedFromEitherEncoding) {
  EXPECT_EQ(decode_wsl_output("Error code: Wsl/0x80370102\n"), "Error code: Wsl/0x80370102\n");
  // No mark here, so the encoding has to be recognised from the bytes themselves. The line ending
  // comes through as it was.
  EXPECT_EQ(decode_wsl_output(utf16le(u"Error: 0x80370102\r\n")), "Error: 0x80370102\r\n");
  // The mark is consumed by the decoding and does not appear in the result.
  EXPECT_EQ(decode_wsl_output(utf16le(u"错误代码: Wsl/0x8007019e", true)), "错误代码: Wsl/0x8007019e");
  // A Linux program's bytes: UTF-8, an invalid byte replaced, never taken for UTF-16.
  EXPECT_EQ(decode_wsl_output("ab\xFF"
                              "d"),
            "ab\xEF\xBF\xBD"
            "d");
  // Six bytes, an even number, so the length alone must not make this UTF-16.
  EXPECT_EQ(decode_wsl_output("中文"), "中文");
  // A lone surrogate and an odd last byte become replacement characters.
  EXPECT_EQ(decode_wsl_output(std::string("\xFF\xFE\x00\xD8"
                                          "A\x00"
                                          "B",
                                          7)),
            "\xEF\xBF\xBD"
            "A\xEF\xBF\xBD");
}

struct TroubleCase {
  std::string name;
  // Raw bytes as wsl.exe would write them, before any decoding.
  std::string output;
  // Empty when the output names no known trouble.
  std::optional<WslTrouble> expected;
};

class WslTroubles : public testing::TestWithParam<TroubleCase> {};

// The output is decoded first, as known_wsl_trouble takes text, so a UTF-16 case fails if either
// step does.
TEST_P(WslTroubles, AreToldByCodesAndTokens) {
  EXPECT_EQ(known_wsl_trouble(decode_wsl_output(GetParam().output)), GetParam().expected);
}

// One trouble may be named by a number or by a token: 0x80370102 and HCS_E_HYPERV_NOT_INSTALLED
// both mean VirtualizationOff. Hex digits occur in both cases (0x8007019E, 0x800704ec), and the
// German and Chinese messages leave only the code to go by. The last two cases must match nothing,
// even though one says "not found".
INSTANTIATE_TEST_SUITE_P(
    Recorded, WslTroubles,
    testing::Values(
        TroubleCase{"hyperv_not_installed",
                    "WSL2 is not supported with your current machine configuration.\r\nPlease enable the \"Virtual "
                    "Machine Platform\" optional component and ensure virtualization is enabled in the BIOS.\r\n"
                    "Error code: Wsl/Service/CreateInstance/CreateVm/HCS/HCS_E_HYPERV_NOT_INSTALLED\r\n",
                    WslTrouble::VirtualizationOff},
        TroubleCase{"register_failed_utf16",
                    utf16le(u"WslRegisterDistribution failed with error: 0x80370102\r\nError: 0x80370102 The virtual "
                            u"machine could not be started because a required feature is not installed.\r\n"),
                    WslTrouble::VirtualizationOff},
        TroubleCase{"feature_off_german_utf16",
                    utf16le(u"Das optionale Feature \"Windows-Subsystem für Linux\" ist nicht aktiviert.\r\n"
                            u"Fehlercode: Wsl/WSL_E_WSL_OPTIONAL_COMPONENT_REQUIRED\r\n",
                            true),
                    WslTrouble::FeatureOff},
        TroubleCase{"feature_off_code", "Error: 0x8007019E\r\n", WslTrouble::FeatureOff},
        TroubleCase{"service_disabled",
                    "Error: 0x80070422 The service cannot be started, either because it is disabled or because it has "
                    "no enabled devices associated with it.\r\n",
                    WslTrouble::ServiceDisabled},
        TroubleCase{"policy", "访问 %1 已被管理员通过策略规则 %2 限制。\r\n错误代码: Wsl/0x800704ec\r\n",
                    WslTrouble::BlockedByPolicy},
        TroubleCase{
            "no_distribution",
            "There is no distribution with the supplied name.\r\nError code: Wsl/Service/WSL_E_DISTRO_NOT_FOUND\r\n",
            WslTrouble::NoDistribution},
        TroubleCase{"disk_full", "Error code: Wsl/Service/CreateInstance/MountDisk/HCS/ERROR_DISK_FULL\r\n",
                    WslTrouble::DiskFull},
        TroubleCase{"a_commands_own_error", "bash: line 1: morrowdesk: command not found\n", std::nullopt},
        TroubleCase{"empty", "", std::nullopt}),
    test::CaseName());

// The parameterised cases above run as Recorded/WslTroubles, so these plain tests can share the
// name without mixing two fixtures in one suite.
TEST(WslTroubles, EveryAdviceExistsInBothLanguages) {
  // This list is written by hand: a new trouble is not checked until it is added here.
  for (const WslTrouble trouble : {WslTrouble::VirtualizationOff, WslTrouble::FeatureOff, WslTrouble::ServiceDisabled,
                                   WslTrouble::BlockedByPolicy, WslTrouble::NoDistribution, WslTrouble::DiskFull}) {
    const auto english = wsl_trouble_advice(trouble, "en");
    const auto chinese = wsl_trouble_advice(trouble, "zh");
    EXPECT_FALSE(english.empty());
    EXPECT_FALSE(chinese.empty());
    // Catches a missing translation that falls back to the English text.
    EXPECT_NE(english, chinese);
  }
}

// Follows one failure through two runs of wsl.exe: the check ends with -1 and no output, a second
// run ending in "true" yields the message, and the log gets the exit code, the message and the
// advice in that order.
TEST(WslTroubles, AFailedInstalledCheckLogsWhatWslSaidAndWhatToDo) {
  test::FakeProcesses processes;
  test::TestApp t{{.args = {}, .temp_dir = "/tmp-test", .processes = &processes}};
  // wsl.exe cannot start its virtual machine: the check's shell never runs, and wsl.exe says
  // why, in UTF-16LE, when asked again.
  processes.set_script([](const ProcessSpec& spec) {
    // The emptiness test comes first because back() on an empty vector is undefined.
    const bool asked_again = !spec.args.empty() && spec.args.back() == "true";
    return test::FakeRun{
        .out = asked_again
                   ? utf16le(u"Error code: Wsl/Service/CreateInstance/CreateVm/HCS/HCS_E_HYPERV_NOT_INSTALLED\r\n")
                   : std::string(),
        .exit_code = -1};
  });
  t.app.install_log.open();
  EXPECT_FALSE(check_installed(t.app));

  std::vector<std::string> lines;
  for (const auto& e : t.shell.events_named("install-log")) lines.push_back(e.payload.get<std::string>());
  // The whole list is compared, so an extra or repeated line fails too. The message's \r\n is
  // gone, as each event carries one line.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "[wsl] installed check failed: wsl.exe exited with code -1",
                       "[wsl] Error code: Wsl/Service/CreateInstance/CreateVm/HCS/HCS_E_HYPERV_NOT_INSTALLED",
                       "[x] " + std::string(wsl_trouble_advice(WslTrouble::VirtualizationOff, "en")),
                   }));
  // A file that cannot be read becomes an empty string, so the search below fails with a message
  // instead of the test reading an empty optional.
  const std::string log = t.files.read_all(t.app.install_log.path()).value_or("");
  EXPECT_NE(log.find("HCS_E_HYPERV_NOT_INSTALLED"), std::string::npos) << log;
}

// Exit code 1 belongs to the command and not to wsl.exe, which the other tests show ending with
// -1. That difference decides whether wsl.exe is asked again.
TEST(WslTroubles, ACommandThatFailsByItselfLogsNothing) {
  test::FakeProcesses processes;
  test::TestApp t{{.args = {}, .temp_dir = "/tmp-test", .processes = &processes}};
  processes.set_script([](const ProcessSpec&) { return test::FakeRun{.exit_code = 1}; });
  EXPECT_FALSE(check_installed(t.app));
  EXPECT_TRUE(t.shell.events_named("install-log").empty());
  // One process only: the check itself, with no second run to ask for a message.
  EXPECT_EQ(processes.started().size(), 1U);
}

// The launch's output goes nowhere: when wsl.exe itself ended it, wsl.exe is asked again
// for its message, which reaches the log with its advice.
TEST(WslTroubles, ALaunchEndedByWslItselfLogsWhatWslSays) {
  test::FakeProcesses processes;
  test::TestApp t{{.args = {}, .temp_dir = "/tmp-test", .processes = &processes}};
  processes.set_script([](const ProcessSpec& spec) {
    if (!spec.args.empty() && spec.args.back() == "true") {
      // The message comes on standard error and in plain ASCII this time; the installed check
      // above got it on standard output in UTF-16LE.
      return test::FakeRun{.err = "Error code: Wsl/Service/0x80070422\n", .exit_code = -1};
    }
    // Only the script that starts the server ends with -1. Any other run fails with 1, an ordinary
    // failure that adds no lines to the log.
    return test::FakeRun{.exit_code =
                             test::wsl_script(spec).find("exec morrowdesk server") != std::string::npos ? -1 : 1};
  });
  t.app.install_log.open();
  const Status launched = launch_server(t.app);
  // Stops here on an unexpected success, since error() below needs a failed status.
  ASSERT_FALSE(launched);
  // The same -1 shows in two forms: as unsigned 32-bit hex in this error, and as a signed number
  // in the log line below.
  EXPECT_EQ(launched.error(), "Process exited unexpectedly with status: exit code: 0xffffffff");
  std::vector<std::string> lines;
  for (const auto& e : t.shell.events_named("install-log")) lines.push_back(e.payload.get<std::string>());
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "[wsl] server launch failed: wsl.exe exited with code -1",
                       "[wsl] Error code: Wsl/Service/0x80070422",
                       "[x] " + std::string(wsl_trouble_advice(WslTrouble::ServiceDisabled, "en")),
                   }));
}

}  // namespace
}  // namespace md
