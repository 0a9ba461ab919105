/*
 * Calls the page's commands by name through TestApp::invoke and checks each answer along with what
 * the command left behind in the app state, the registry, the log or the fake shell. Tests that
 * need an app build a fresh one, so no state passes from one to the next. Parameterised suites
 * pair an input with its expected outcome, near misses included. The last group breaks Guarded
 * values with a throwing writer and checks that commands still answer, using fallback values.
 */
#include "core/commands/app_commands.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/text/native_texts.hpp"
#include "core/util/guarded.hpp"
#include "support/case_name.hpp"
#include "support/test_app.hpp"

namespace md {
namespace {

using test::find_item;
using test::TestApp;
using testing::ElementsAre;
using testing::HasSubstr;

using test::kHkcu;
using test::kKey;

// --- get_initial_state --------------------------------------------------------------------

TEST(GetInitialState, BeforeTheStartupWorkerEverythingIsFalseInWireOrder) {
  TestApp t;
  t.tcp.listen(4096);  // even with something listening, nothing was checked yet
  const CommandResult r = t.invoke("get_initial_state");
  ASSERT_TRUE(r.ok) << r.error;
  // Compares the dumped text, not parsed values, so the order of the keys is checked too.
  EXPECT_EQ(r.value.dump(), R"({"installed":false,"server_running":false,"starting":false,"has_install_params":false,)"
                            R"("network_error":false})");
}

TEST(GetInitialState, ReportsTheCacheTheFlagsAndTheParameters) {
  TestApp t({.args = {"--start-install"}});
  t.app.state.installed.store(InstalledCache::Installed);
  t.app.state.network_error = true;
  // The command name alone is enough to make has_install_params true.
  t.app.state.install_params.write(InstallParams{.brand_name = {}, .command_name = "acme", .script_url = {}});
  const CommandResult r = t.invoke("get_initial_state");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value, Json::parse(R"({"installed":true,"server_running":false,"starting":true,)"
                                 R"("has_install_params":true,"network_error":true})"));
}

TEST(GetInitialState, NotInstalledWhenTheCacheSaysSo) {
  TestApp t;
  t.app.state.installed.store(InstalledCache::NotInstalled);
  EXPECT_EQ(t.invoke("get_initial_state").value["installed"], false);
}

// One command line and stored phase, with the expected "starting" value and whether the registry
// had to be read to find it.
struct StartingCase {
  const char* name;
  std::vector<std::string> args;
  const char* stored_phase;  // null: no InstallPhase value
  bool starting;
  bool reads_phase;  // the install key is looked at
};

// GoogleTest finds PrintTo through the parameter's namespace and uses it in failure messages, so
// it has to stay in the same namespace as the struct.
void PrintTo(const StartingCase& c, std::ostream* out) { *out << c.name; }

class InitialStateStarting : public testing::TestWithParam<StartingCase> {};

TEST_P(InitialStateStarting, FromTheCommandLineOrTheStoredPhase) {
  TestApp t({.args = GetParam().args});
  if (GetParam().stored_phase != nullptr) t.registry.put(kHkcu, kKey, "InstallPhase", GetParam().stored_phase);
  // Drops what the set-up above may have logged, so that an "open_read" entry found below comes
  // from the command itself.
  t.registry.clear_log();
  EXPECT_EQ(t.invoke("get_initial_state").value["starting"], GetParam().starting);
  const auto log = t.registry.log();
  EXPECT_EQ(std::find(log.begin(), log.end(), "open_read " + kKey) != log.end(), GetParam().reads_phase);
}

// A matching flag settles the answer before the registry is opened: "start_install" has
// "wsl-pending" stored, yet reads_phase is false. Without one the stored phase decides, and it
// must match exactly, so "WSL-pending" gives false. "--force-reinstall" alone does not count as
// starting, nor does "--start-install=1".
INSTANTIATE_TEST_SUITE_P(
    Cases, InitialStateStarting,
    testing::Values(StartingCase{"nothing", {}, nullptr, false, true},
                    StartingCase{"start_install", {"--start-install"}, "wsl-pending", true, false},
                    StartingCase{"resume_install", {"--resume-install"}, "wsl-pending", true, false},
                    StartingCase{"force_reinstall_alone", {"--force-reinstall"}, nullptr, false, true},
                    StartingCase{
                        "flag_must_match_whole_argument", {"--start-install=1", "start-install"}, nullptr, false, true},
                    StartingCase{"stored_phase_pending", {}, "wsl-pending", true, true},
                    StartingCase{"stored_phase_other_case", {}, "WSL-pending", false, true},
                    StartingCase{"stored_phase_other", {}, "done", false, true}),
    test::CaseName());

// Only the brand and command names count, and they count by presence, not content: a script
// address alone gives false, while an empty but present brand name gives true.
TEST(GetInitialState, ScriptAddressAloneIsNoInstallParameter) {
  TestApp t;
  t.app.state.install_params.write(
      InstallParams{.brand_name = {}, .command_name = {}, .script_url = "https://h/i.ps1"});
  EXPECT_EQ(t.invoke("get_initial_state").value["has_install_params"], false);
  t.app.state.install_params.write(InstallParams{.brand_name = "", .command_name = {}, .script_url = {}});
  EXPECT_EQ(t.invoke("get_initial_state").value["has_install_params"], true);
}

// --- set_ui_phase -------------------------------------------------------------------------

struct PhaseCase {
  const char* phase;
  bool cmd_input;
  bool error;
};

void PrintTo(const PhaseCase& c, std::ostream* out) { *out << c.phase; }

class SetUiPhase : public testing::TestWithParam<PhaseCase> {};

TEST_P(SetUiPhase, SetsTheFlagsAndRebuildsTheTray) {
  TestApp t;
  // Both flags start as true, so a phase that merely left a flag alone would be caught.
  // "installing", for instance, has to clear both.
  t.app.state.ui_phase_cmd_input = true;
  t.app.state.ui_phase_error = true;
  const CommandResult r = t.invoke("set_ui_phase", {{"phase", GetParam().phase}});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value, nullptr);
  EXPECT_EQ(t.app.state.ui_phase_cmd_input.load(), GetParam().cmd_input);
  EXPECT_EQ(t.app.state.ui_phase_error.load(), GetParam().error);
  // Exactly one menu: the command rebuilds the tray once per call.
  ASSERT_EQ(t.shell.menus().size(), 1U);
  // "start" can be chosen only while neither flag is set.
  EXPECT_EQ(find_item(t.shell.menus()[0], "start")->enabled, !GetParam().cmd_input && !GetParam().error);
}

// Phases match exactly. "ERROR" and "cmd-input " with its trailing blank are accepted like any
// other text and clear both flags. The cases keep GoogleTest's default numbering, since values
// such as "" or "cmd-input" are not valid test names.
INSTANTIATE_TEST_SUITE_P(Phases, SetUiPhase,
                         testing::Values(PhaseCase{"cmd-input", true, false}, PhaseCase{"error", false, true},
                                         PhaseCase{"installing", false, false}, PhaseCase{"dashboard", false, false},
                                         PhaseCase{"ERROR", false, false}, PhaseCase{"cmd-input ", false, false},
                                         PhaseCase{"", false, false}));

// The error flag must not outlast the phase that set it, or "start" would stay disabled during the
// next attempt.
TEST(SetUiPhaseSequence, ErrorThenInstallingEnablesStartAgain) {
  TestApp t;
  ASSERT_TRUE(t.invoke("set_ui_phase", {{"phase", "error"}}).ok);
  EXPECT_FALSE(find_item(*t.shell.last_menu(), "start")->enabled);
  ASSERT_TRUE(t.invoke("set_ui_phase", {{"phase", "installing"}}).ok);
  EXPECT_FALSE(t.app.state.ui_phase_cmd_input.load());
  EXPECT_FALSE(t.app.state.ui_phase_error.load());
  EXPECT_TRUE(find_item(*t.shell.last_menu(), "start")->enabled);
}

// --- sync_lang ----------------------------------------------------------------------------

struct LangCase {
  const char* lang;
  const char* stored;
};

void PrintTo(const LangCase& c, std::ostream* out) { *out << c.lang; }

class SyncLang : public testing::TestWithParam<LangCase> {};

TEST_P(SyncLang, StoresZhOnlyForExactlyZhAndRebuildsTheTray) {
  TestApp t;
  // Starts from the opposite language, so the expected value can only come from the command: for
  // "zh-CN", which should store "en", the state begins as "zh".
  t.app.state.language.write(std::string(GetParam().stored) == "zh" ? "en" : "zh");
  const CommandResult r = t.invoke("sync_lang", {{"lang", GetParam().lang}});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value, nullptr);
  EXPECT_EQ(t.app.state.current_language(), GetParam().stored);
  // Stops the test when no menu was built, because the next line dereferences it.
  ASSERT_TRUE(t.shell.last_menu());
  EXPECT_EQ(find_item(*t.shell.last_menu(), "quit")->text, native_texts(GetParam().stored).tray_quit);
  EXPECT_TRUE(t.shell.events().empty()) << "sync_lang sends no event back to the page";
}

// Regional and upper-case forms such as "zh-CN" and "ZH" fall back to "en", as do unknown codes
// and the empty text.
INSTANTIATE_TEST_SUITE_P(Codes, SyncLang,
                         testing::Values(LangCase{"zh", "zh"}, LangCase{"ZH", "en"}, LangCase{"zh-CN", "en"},
                                         LangCase{"zh_CN", "en"}, LangCase{"fr", "en"}, LangCase{"", "en"},
                                         LangCase{"en", "en"}));

// --- open_url ----------------------------------------------------------------------------

TEST(OpenUrl, WithTheServerStoppedAnswersNullAndOpensNothing) {
  // No port is set to listen, so the app finds no running server. That still counts as a
  // successful call.
  TestApp t;
  const CommandResult r = t.invoke("open_url");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value, nullptr);
  EXPECT_TRUE(t.shell.opened_urls().empty());
}

// --- write_log ----------------------------------------------------------------------------

TEST(WriteLog, AppendsTheMessageUnchangedAndAnswersNull) {
  TestApp t;
  // A fixed clock makes the time stamp in the expected log text predictable.
  t.clock.set_unix_seconds(1712345678);
  EXPECT_EQ(t.invoke("write_log", {{"msg", "too early"}}).value, nullptr);  // log not open yet: lost
  t.app.install_log.open();
  const CommandResult r = t.invoke("write_log", {{"msg", "\x1B[2K[initial-state] phase=dashboard"}});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value, nullptr);
  EXPECT_TRUE(t.invoke("write_log", {{"msg", ""}}).ok);
  // Each entry is "[seconds] message" and a line feed. The escape sequence is kept byte for byte,
  // the empty message still makes a line, and "too early" is absent.
  EXPECT_EQ(t.files.content(t.app.install_log.path()),
            "[1712345678] \x1B[2K[initial-state] phase=dashboard\n[1712345678] \n");
  EXPECT_TRUE(t.shell.events().empty());
}

TEST(WriteLog, UnwritableLogStillAnswersNull) {
  TestApp t;
  // Makes opening the log fail. The page gets a success all the same, as it has no use for a
  // logging error.
  t.files.fail_open = true;
  t.app.install_log.open();
  const CommandResult r = t.invoke("write_log", {{"msg", "x"}});
  EXPECT_TRUE(r.ok);
  EXPECT_FALSE(t.files.exists(t.app.install_log.path()));
}

// --- set_install_params ---------------------------------------------------------------------

class SetInstallParams : public testing::Test {
 protected:
  // Puts older values in the registry first, so that deleting, replacing and leaving alone can be
  // told apart afterwards.
  SetInstallParams() {
    t.registry.put(kHkcu, kKey, "BrandName", "OldBrand");
    t.registry.put(kHkcu, kKey, "CommandName", "oldcmd");
    t.registry.put(kHkcu, kKey, "ScriptUrl", "https://old/i.ps1");
  }
  TestApp t;
};

// brandName is null and commandName is not passed at all; both have to delete the older value
// rather than keep it.
TEST_F(SetInstallParams, NullAndMissingAreStoredAsAbsent) {
  const CommandResult r = t.invoke("set_install_params", {{"brandName", nullptr}, {"scriptUrl", "https://new/i.ps1"}});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value, nullptr);
  EXPECT_FALSE(t.registry.has_value(kHkcu, kKey, "BrandName"));
  EXPECT_FALSE(t.registry.has_value(kHkcu, kKey, "CommandName"));
  EXPECT_EQ(t.registry.text(kHkcu, kKey, "ScriptUrl"), "https://new/i.ps1");
  EXPECT_EQ(t.app.state.install_params_snapshot(),
            (InstallParams{.brand_name = {}, .command_name = {}, .script_url = "https://new/i.ps1"}));
}

// An empty text is a value, not an absence: commandName is stored as "" while the null brandName
// is deleted. Blanks around " u " are not trimmed.
TEST_F(SetInstallParams, TextsAreStoredAsGivenIncludingEmpty) {
  ASSERT_TRUE(t.invoke("set_install_params", {{"brandName", nullptr}, {"commandName", ""}, {"scriptUrl", " u "}}).ok);
  EXPECT_FALSE(t.registry.has_value(kHkcu, kKey, "BrandName"));
  EXPECT_EQ(t.registry.text(kHkcu, kKey, "CommandName"), "");
  EXPECT_EQ(t.registry.text(kHkcu, kKey, "ScriptUrl"), " u ");
  EXPECT_EQ(t.app.state.install_params_snapshot(),
            (InstallParams{.brand_name = {}, .command_name = "", .script_url = " u "}));
}

// The parameters in memory change even when the registry cannot be written, so the two differ
// afterwards: "Acme" in the state, "OldBrand" in the registry.
TEST_F(SetInstallParams, RegistryFailuresAreIgnored) {
  t.registry.set_fail_create_write(true);
  const CommandResult r = t.invoke("set_install_params", {{"brandName", "Acme"}});
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.value, nullptr);
  EXPECT_EQ(t.app.state.install_params_snapshot().brand_name, "Acme");
  EXPECT_EQ(t.registry.text(kHkcu, kKey, "BrandName"), "OldBrand");
}

// A number where text is expected fails the call before anything is stored. The error has to name
// both the parameter and the command.
TEST_F(SetInstallParams, WrongTypeIsRejectedAndChangesNothing) {
  const CommandResult r = t.invoke("set_install_params", {{"brandName", 3}});
  EXPECT_FALSE(r.ok);
  EXPECT_THAT(r.error, HasSubstr("'brandName'"));
  EXPECT_THAT(r.error, HasSubstr("'set_install_params'"));
  EXPECT_EQ(t.registry.text(kHkcu, kKey, "BrandName"), "OldBrand");
}

// --- the shell's own facilities ---------------------------------------------------------------

struct UrlCase {
  const char* name;
  // A std::string rather than a const char*, because the "nul" case holds a zero byte in the
  // middle that a C string would end at.
  std::string url;
  bool opened;
};

void PrintTo(const UrlCase& c, std::ostream* out) { *out << c.name; }

class ShellOpen : public testing::TestWithParam<UrlCase> {};

// An accepted address must reach the opener unaltered. A refused one must not reach it at all, and
// the page has to get a reason.
TEST_P(ShellOpen, OpensOnlyWebAddresses) {
  TestApp t;
  const CommandResult r = t.invoke("shell.open", {{"url", GetParam().url}});
  EXPECT_EQ(r.ok, GetParam().opened) << r.error;
  if (GetParam().opened) {
    EXPECT_THAT(t.shell.opened_urls(), ElementsAre(GetParam().url));
  } else {
    EXPECT_TRUE(t.shell.opened_urls().empty());
    EXPECT_FALSE(r.error.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Urls, ShellOpen,
    testing::Values(UrlCase{"http", "http://127.0.0.1:3000/", true},
                    UrlCase{"https_with_query", "https://www.morrowdesk.invalid/docs?a=1#b", true},
                    UrlCase{"upper_case_scheme", "HTTPS://EXAMPLE.INVALID", true},
                    UrlCase{"non_ascii", "https://例子.invalid/路径", true},
                    UrlCase{"file", "file:///etc/passwd", false}, UrlCase{"javascript", "javascript:alert(1)", false},
                    UrlCase{"ftp", "ftp://host/x", false}, UrlCase{"mailto", "mailto:a@b.invalid", false},
                    UrlCase{"relative", "/docs", false}, UrlCase{"empty", "", false},
                    UrlCase{"scheme_only", "https://", false}, UrlCase{"leading_blank", " https://x", false},
                    UrlCase{"blank_inside", "https://x/a b", false}, UrlCase{"line_feed", "https://x/a\nb", false},
                    UrlCase{"tab", "https://x/\t", false}, UrlCase{"nul", std::string("https://x/\0y", 12), false},
                    UrlCase{"delete", "https://x/\x7F", false}, UrlCase{"escape", "https://x/\x1B[0m", false},
                    UrlCase{"http_without_slashes", "http:x", false}),
    test::CaseName());

// The address itself is acceptable, so the failure comes from the opener, and its text is passed
// to the page unchanged.
TEST(ShellOpenFailure, TheOpenersErrorIsTheAnswer) {
  TestApp t;
  t.shell.set_open_url_error("no browser");
  const CommandResult r = t.invoke("shell.open", {{"url", "https://x.invalid"}});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "no browser");
}

TEST(ShellEnableAutostart, EnablesOrAnswersTheError) {
  TestApp t;
  EXPECT_TRUE(t.invoke("shell.enable_autostart").ok);
  EXPECT_TRUE(t.autostart.enabled);
  // Cleared by hand so that the second call starts from the disabled state again.
  t.autostart.enabled = false;
  t.autostart.fail_enable = true;
  const CommandResult r = t.invoke("shell.enable_autostart");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "autostart enable failed");
}

// --- broken locks ---------------------------------------------------------------------------

// A writer that fails while holding the lock.
template <class T>
void break_value(Guarded<T>& value) {
  // The exception passes through update() to the caller and leaves the value broken, which is the
  // state the BrokenLocks tests start from.
  EXPECT_THROW(value.update([](T&) { throw std::runtime_error("writer failed"); }), std::runtime_error);
}

// Once a writer has thrown, its half-made change is never shown: reads give the fallback, not
// "half" or "before". A later write() has no effect, and update() answers false without calling
// its function, so nothing repairs the value.
TEST(Guarded, AFailedWriterBreaksTheValueForGood) {
  Guarded<std::string> value{"before"};
  EXPECT_THROW(value.update([](std::string& v) {
    v = "half";
    throw std::runtime_error("writer failed");
  }),
               std::runtime_error);
  EXPECT_EQ(value.read_or("fallback"), "fallback");
  value.write("after");
  bool ran = false;
  EXPECT_FALSE(value.update([&](std::string&) { ran = true; }));
  EXPECT_FALSE(ran);
  EXPECT_EQ(value.read_or("fallback"), "fallback");
}

// "zh" is stored before the break, so reading "en" shows that the fallback is used and not the
// last good value. sync_lang still succeeds and rebuilds the tray, but in English.
TEST(BrokenLocks, LanguageReadsEnglishAndLaterWritesChangeNothing) {
  TestApp t;
  t.app.state.language.write("zh");
  break_value(t.app.state.language);
  EXPECT_EQ(t.app.state.current_language(), "en");
  EXPECT_TRUE(t.invoke("sync_lang", {{"lang", "zh"}}).ok);
  EXPECT_EQ(t.app.state.current_language(), "en");
  ASSERT_TRUE(t.shell.last_menu());
  EXPECT_EQ(find_item(*t.shell.last_menu(), "quit")->text, "Quit");
}

// Broken parameters read as a default InstallParams, so the "Acme" stored earlier no longer counts
// and has_install_params is false. Setting "Beta" is answered as a success but does not change the
// state.
TEST(BrokenLocks, InstallParamsReadAsNoneAndSetInstallParamsStillAnswersNull) {
  TestApp t;
  t.app.state.install_params.write(InstallParams{.brand_name = "Acme", .command_name = "acme", .script_url = "u"});
  break_value(t.app.state.install_params);
  EXPECT_EQ(t.app.state.install_params_snapshot(), InstallParams{});
  EXPECT_EQ(t.invoke("get_initial_state").value["has_install_params"], false);
  const CommandResult r = t.invoke("set_install_params", {{"brandName", "Beta"}});
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.value, nullptr);
  EXPECT_EQ(t.app.state.install_params_snapshot(), InstallParams{});
}

}  // namespace
}  // namespace md
