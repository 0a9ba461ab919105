/*
 * Drives log reading, the reveal and reboot commands and the whole uninstall flow against fake
 * processes, HTTP, registry, autostart and shell. The fixture answers started commands from its
 * own fields or passes them to FakeWsl, so a test sets up that state, calls the code under test,
 * then reads back the started commands and the shell events. An uninstall runs on the app's
 * workers, so these tests join them before looking at results. The tray cases go one step further
 * back and start from the user's dialog answers.
 */
#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/install/install_outcome.hpp"
#include "core/lifecycle/uninstall.hpp"
#include "core/server/server_control.hpp"
#include "core/server/server_probe.hpp"
#include "core/tray/tray_actions.hpp"
#include "core/wsl/server_log.hpp"
#include "support/fake_wsl.hpp"
#include "support/test_app.hpp"

namespace md {
namespace {

using test::FakeRun;

std::string numbered(int from, int to, std::string_view end = "\n") {
  std::string text;
  for (int i = from; i <= to; ++i) text += "line " + std::to_string(i) + std::string(end);
  return text;
}

// The newline at the end closes the last line and opens no further one. So "a\n\nb\n" has the
// lines a, empty and b, and the last two give "\nb".
TEST(LastLines, CutsToTheLastLinesWithoutCarriageReturns) {
  EXPECT_EQ(last_lines("a\r\nb\r\nc\r\n", 200), "a\nb\nc");
  EXPECT_EQ(last_lines("a\nb", 200), "a\nb");
  EXPECT_EQ(last_lines("", 200), "");
  EXPECT_EQ(last_lines("a\n\nb\n", 2), "\nb");
  EXPECT_EQ(last_lines(numbered(1, 200), 200), last_lines(numbered(1, 200), 1000));
  EXPECT_EQ(last_lines(numbered(1, 201), 200), std::string(numbered(2, 201)).substr(0, numbered(2, 201).size() - 1));
}

// A WSL where the server log listing, cat and wslpath answer as the test says, and the
// uninstall script ends with the given code.
struct LogFixture : testing::Test {
  // Declared before t, which is given a pointer to it: members are built in this order and
  // destroyed in reverse, so the fake outlives the app.
  test::FakeProcesses processes;
  test::TestApp t{{.args = {}, .temp_dir = "/tmp-test", .processes = &processes}};
  test::FakeWsl wsl{t.tcp};
  std::string listing;                  // output of the ls -1t listing
  std::optional<std::string> log_text;  // what cat prints (nothing: cat fails)
  std::string windows_path = "\\\\wsl.localhost\\Ubuntu\\root\\.kestro\\logger\\kestro-2.log\r\n";
  std::int32_t uninstall_exit = 0;

  LogFixture() {
    // The lambda reads the fields when a command starts, not when the fixture is built, so a test
    // may still change them in its body. The first matching branch wins.
    processes.set_script([this](const ProcessSpec& spec) {
      const std::string script = test::wsl_script(spec);
      if (script.find("ls -1t /root/.kestro/logger/kestro-*.log") != std::string::npos) return FakeRun{.out = listing};
      // The command proper is the sixth argument of a wsl call. at() throws when there are fewer,
      // so a wsl command that gets past the listing check must have at least six.
      if (spec.program == "wsl" && spec.args.at(5) == "cat") {
        if (!log_text) return FakeRun{.err = "cat: no such file\n", .exit_code = 1};
        return FakeRun{.out = *log_text};
      }
      if (spec.program == "wsl" && spec.args.at(5) == "wslpath") return FakeRun{.out = windows_path};
      if (script.find("uninstall.sh") != std::string::npos) {
        return FakeRun{.out = "Removing Morrowdesk...\n", .exit_code = uninstall_exit};
      }
      if (spec.program == "explorer") return FakeRun{};
      if (spec.program == "shutdown") return FakeRun{};
      // Other commands, such as the installed check, fall through to FakeWsl, so wsl.installed and
      // wsl.server_up() decide their answers.
      return wsl.script()(spec);
    });
    // An empty 200 is enough for the uninstall to find a download source. The test that takes this
    // answer away ends in network_error.
    t.http.respond_with(
        [](const HttpRequest&) { return Result<HttpResponse>(HttpResponse{.status = 200, .body = {}}); });
    // Without an open install log the fallback has no file to find; the bare app in
    // NeitherLogIsAnError never opens one and gets the error.
    t.app.install_log.open();
  }

  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : t.shell.events()) out.push_back(e.name);
    return out;
  }
  std::vector<std::string> log_lines() const {
    std::vector<std::string> out;
    for (const auto& e : t.shell.events_named("install-log")) out.push_back(e.payload.get<std::string>());
    return out;
  }
};

// The path from the listing goes to cat for the text and to wslpath for the path shown to the
// user. The filename is the last part of that path, and carriage returns and the final newline are
// gone from the content.
TEST_F(LogFixture, NewestServerLogWithItsWindowsPath) {
  listing = "/root/.kestro/logger/kestro-2.log\n";
  log_text = "one\r\ntwo\r\n";
  const auto log = read_server_log(t.app);
  ASSERT_TRUE(log) << log.error();
  EXPECT_EQ(log.value().filename, "kestro-2.log");
  EXPECT_EQ(log.value().filepath, "\\\\wsl.localhost\\Ubuntu\\root\\.kestro\\logger\\kestro-2.log");
  EXPECT_EQ(log.value().content, "one\ntwo");
  // The path reaches cat as its own argument, never through a shell.
  const auto started = processes.started();
  const auto cat = std::find_if(started.begin(), started.end(),
                                [](const ProcessSpec& s) { return s.args.size() > 5 && s.args[5] == "cat"; });
  ASSERT_NE(cat, started.end());
  EXPECT_EQ(cat->args.back(), "/root/.kestro/logger/kestro-2.log");
}

TEST_F(LogFixture, UnreadableServerLogFallsBackToTheInstallLog) {
  listing = "/root/.kestro/logger/kestro-2.log\n";
  // The byte 0xff never occurs in UTF-8, so cat succeeds here and the log is still refused because
  // its text cannot be decoded.
  log_text = std::string("bad \xff bytes\n");
  t.app.install_log.append("hello");
  const auto log = read_server_log(t.app);
  ASSERT_TRUE(log);
  EXPECT_EQ(log.value().filename, "morrowdesk_install.log");
  EXPECT_EQ(log.value().filepath, t.app.install_log.path());
  EXPECT_NE(log.value().content.find("] hello"), std::string::npos);
}

TEST_F(LogFixture, InstallLogPathThatIsNotUtf8IsShownWithReplacements) {
  test::TestApp odd({.args = {}, .temp_dir = "/tmp-\xff", .processes = &processes});
  odd.app.install_log.open();
  odd.app.install_log.append("hello");
  const auto log = read_server_log(odd.app);
  ASSERT_TRUE(log) << log.error();
  const std::string& path = log.value().filepath;
  // The bytes ef bf bd are U+FFFD in UTF-8, put in place of the one invalid byte 0xff.
  EXPECT_TRUE(path.starts_with("/tmp-\xef\xbf\xbd") && path.ends_with("morrowdesk_install.log")) << path;
  // The page's answer is JSON text, which holds only UTF-8.
  EXPECT_NO_THROW((void)odd.invoke("read_server_log").value.dump());
}

TEST_F(LogFixture, EmptyServerLogFallsBackToo) {
  listing = "/root/.kestro/logger/kestro-2.log\n";
  // Set but empty: cat succeeds and prints nothing, unlike an unset log_text, which makes it fail.
  log_text = "";
  EXPECT_EQ(read_server_log(t.app).value().filename, "morrowdesk_install.log");
}

TEST_F(LogFixture, NeitherLogIsAnError) {
  test::TestApp bare({.args = {}, .temp_dir = "/nowhere", .processes = &processes});
  const auto log = read_server_log(bare.app);
  ASSERT_FALSE(log);
  EXPECT_EQ(log.error(), "Log file not found");
  EXPECT_EQ(bare.invoke("read_server_log").error, "Log file not found");
}

TEST_F(LogFixture, RevealStartsExplorerWithTheSelection) {
  EXPECT_TRUE(t.invoke("reveal_in_finder", {{"path", "C:\\Temp\\a b.log"}}).ok);
  const auto spec = processes.started().back();
  EXPECT_EQ(spec.program, "explorer");
  EXPECT_EQ(spec.args, (std::vector<std::string>{"/select,C:\\Temp\\a b.log"}));
  EXPECT_FALSE(spec.hide_window);
}

TEST_F(LogFixture, RebootAnswersNullEvenWhenShutdownCannotStart) {
  // Replaces the fixture's script, so every start fails. The attempt is still recorded in
  // started(), which lets the last check read its arguments.
  processes.set_script([](const ProcessSpec&) { return FakeRun{.start_error = "not found"}; });
  EXPECT_TRUE(t.invoke("reboot_system").ok);
  EXPECT_EQ(processes.started().back().args, (std::vector<std::string>{"/r", "/t", "0"}));
}

// True gives the answer n and false gives y; the tray cases below call these keep and delete. The
// script reaches bash as a file through process substitution, which leaves standard input free for
// the piped answer.
TEST(UninstallScript, FeedsTheAnswerToTheDownloadedScript) {
  EXPECT_EQ(build_uninstall_script(true, "https://h/kestro-ai/morrowdesk/main/scripts/uninstall.sh"),
            "printf '%s\\n' 'n' | bash <(curl -fsSL 'https://h/kestro-ai/morrowdesk/main/scripts/uninstall.sh')");
  EXPECT_EQ(uninstall_answer(false), "y");
}

TEST_F(LogFixture, UninstallWithARunningServerStopsItFirst) {
  wsl.installed = true;
  t.app.state.installed.store(InstalledCache::Installed);
  wsl.server_up();
  start_uninstall(t.app, true);
  t.app.workers.join_all();
  const auto lines = log_lines();
  // These four lines must come first and in this order, which shows that the stop is sent before
  // the script starts.
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 4),
            (std::vector<std::string>{"==> Checking if Morrowdesk is running...", "==> Stopping Morrowdesk server...",
                                      "==> Server stop signal sent", "==> Running uninstall script..."}));
  EXPECT_EQ(lines.back(), "==> Uninstallation complete!");
  EXPECT_EQ(t.shell.events().front().name, "start-uninstall");
  EXPECT_EQ(t.shell.events_named("uninstall-success").size(), 1U);
  EXPECT_EQ(t.app.state.installed.load(), InstalledCache::NotInstalled);
  EXPECT_EQ(processes.count_with("printf '%s\\n' 'n'"), 1U);
}

// Once Morrowdesk is gone, nothing starts the installer by itself any more.
TEST_F(LogFixture, UninstallRemovesWhatStartsTheProgram) {
  t.registry.put(Hive::CurrentUser, kRunOnceKey, kResumeValue, "\"C:\\m.exe\" --resume-install");
  t.autostart.enabled = true;
  start_uninstall(t.app, true);
  t.app.workers.join_all();
  EXPECT_EQ(t.shell.events_named("uninstall-success").size(), 1U);
  EXPECT_EQ(t.autostart.remove_registration_calls, 1);
  EXPECT_FALSE(t.autostart.enabled);
  EXPECT_FALSE(t.registry.has_value(Hive::CurrentUser, kRunOnceKey, kResumeValue));
}

TEST_F(LogFixture, UninstallSaysWhenLaunchAtLoginStays) {
  // This failure only costs a warning: the script has already done its work, so success is still
  // reported.
  t.autostart.fail_remove_registration = true;
  start_uninstall(t.app, true);
  t.app.workers.join_all();
  EXPECT_EQ(t.shell.events_named("uninstall-success").size(), 1U);
  const auto lines = log_lines();
  EXPECT_EQ(lines.at(lines.size() - 2),
            "==> Warning: Failed to remove launch at login: autostart remove registration failed");
}

TEST_F(LogFixture, UninstallFailureNamesTheExitCode) {
  t.registry.put(Hive::CurrentUser, kRunOnceKey, kResumeValue, "\"C:\\m.exe\" --resume-install");
  uninstall_exit = 2;
  t.app.state.installed.store(InstalledCache::Installed);
  start_uninstall(t.app, false);
  t.app.workers.join_all();
  EXPECT_EQ(t.shell.events_named("uninstall-error").at(0).payload, "Command failed with exit code: 2");
  EXPECT_EQ(t.app.state.installed.load(), InstalledCache::Installed);
  EXPECT_EQ(log_lines().at(1), "==> Server is not running");
  EXPECT_TRUE(t.shell.events_named("server-status").empty());
  // Morrowdesk is still there: so is what starts it.
  EXPECT_EQ(t.autostart.remove_registration_calls, 0);
  EXPECT_TRUE(t.registry.has_value(Hive::CurrentUser, kRunOnceKey, kResumeValue));
}

// Each wsl command the program waits for carries its own time bound; only the server's
// launch, which is not waited for, has none.
TEST_F(LogFixture, EveryWslCommandWaitedForCarriesItsTimeBound) {
  using std::chrono::milliseconds;
  // Each bound has its own value, so a command that carries the wrong one shows which bound it
  // took.
  t.app.wsl_bounds = {.installed_check = milliseconds(1001),
                      .probe = milliseconds(1002),
                      .stop = milliseconds(1003),
                      .server_log = milliseconds(1004),
                      .uninstall = milliseconds(1005)};
  listing = "/root/.kestro/logger/kestro-2.log\n";
  log_text = "one\n";
  wsl.installed = true;
  EXPECT_TRUE(check_installed(t.app));
  ASSERT_TRUE(read_server_log(t.app));
  EXPECT_TRUE(launch_server(t.app));
  start_uninstall(t.app, true);
  t.app.workers.join_all();

  // Works out from the command text alone which bound belongs to it, and so does not depend on the
  // value being tested. An empty result is also what the launch must carry.
  const auto bound_of = [](const ProcessSpec& spec) -> std::optional<milliseconds> {
    const std::string script = test::wsl_script(spec);
    const std::string first = spec.args.size() > 5 ? spec.args[5] : "";
    if (script.find("command -v morrowdesk") != std::string::npos) return milliseconds(1001);
    if (script.find(".pid") != std::string::npos) return milliseconds(1002);
    if (script.find("pkill") != std::string::npos) return milliseconds(1003);
    if (script.find("logger") != std::string::npos || first == "cat" || first == "wslpath") return milliseconds(1004);
    if (script.find("uninstall.sh") != std::string::npos) return milliseconds(1005);
    return std::nullopt;  // the launch
  };
  std::set<std::string> seen;
  for (const ProcessSpec& spec : processes.started()) {
    if (spec.program != "wsl") continue;
    EXPECT_EQ(spec.time_bound, bound_of(spec)) << test::wsl_script(spec);
    seen.insert(bound_of(spec) ? std::to_string(bound_of(spec)->count()) : "launch");
  }
  // The loop passes if a kind of command never started; comparing the set rules that out.
  EXPECT_EQ(seen, (std::set<std::string>{"1001", "1002", "1003", "1004", "1005", "launch"}));
}

TEST_F(LogFixture, AnUninstallScriptThatNeverAnswersFailsWithItsTimeBound) {
  // Short, so the test need not wait long. The message still says 1 second, not 50 ms.
  t.app.wsl_bounds.uninstall = std::chrono::milliseconds(50);
  processes.set_script([this](const ProcessSpec& spec) {
    if (test::wsl_script(spec).find("uninstall.sh") != std::string::npos) return FakeRun{.hangs = true};
    return wsl.script()(spec);
  });
  start_uninstall(t.app, true);
  t.app.workers.join_all();
  EXPECT_EQ(t.shell.events_named("uninstall-error").at(0).payload, "wsl.exe did not answer within 1 second");
  EXPECT_EQ(processes.terminated(), 1U);
}

TEST_F(LogFixture, UninstallWithNoReachableSourceIsANetworkError) {
  t.http.respond_with({});
  start_uninstall(t.app, true);
  t.app.workers.join_all();
  EXPECT_EQ(t.shell.events_named("uninstall-error").at(0).payload, "network_error");
  EXPECT_EQ(processes.count_with("uninstall.sh"), 0U);
  const auto file = t.files.read_all(t.app.install_log.path());
  EXPECT_NE(file->find("pick_cn_cdn: both CN CDNs unreachable"), std::string::npos);
}

struct TrayAnswers {
  const char* name;
  std::vector<DialogAnswer> answers;
  std::optional<std::string> fed;  // nothing: no uninstall
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// TrayAnswers. It puts the case name in failure output instead of raw bytes.
void PrintTo(const TrayAnswers& c, std::ostream* out) { *out << c.name; }

// Uses WithParamInterface because LogFixture already derives from testing::Test; TestWithParam
// would add that base a second time.
class TrayUninstall : public LogFixture, public testing::WithParamInterface<TrayAnswers> {};

TEST_P(TrayUninstall, AnswersDecideWhatTheScriptReads) {
  t.shell.script_answers(GetParam().answers);
  handle_tray_click(t.app, "uninstall");
  t.app.workers.join_all();
  t.app.workers.join_all();  // the dialog thread starts the uninstall worker
  if (!GetParam().fed) {
    EXPECT_TRUE(t.shell.events().empty());
    EXPECT_EQ(processes.count_with("uninstall.sh"), 0U);
    return;
  }
  EXPECT_EQ(processes.count_with("printf '%s\\n' '" + *GetParam().fed + "'"), 1U);
  EXPECT_EQ(t.shell.events_named("uninstall-success").size(), 1U);
  const auto dialogs = t.shell.dialogs();
  ASSERT_EQ(dialogs.size(), 2U);
  EXPECT_EQ(dialogs[0].kind, DialogKind::OkCancel);
  EXPECT_EQ(dialogs[0].title, "Are you sure you want to uninstall Morrowdesk?");
  EXPECT_EQ(dialogs[1].kind, DialogKind::YesNo);
}

// A missing answer is read in the cautious way. None to the first box counts as Cancel, and Ok
// then None feeds n, the same as Ok then Yes, so no answer to the second box keeps things.
INSTANTIATE_TEST_SUITE_P(Cases, TrayUninstall,
                         testing::Values(TrayAnswers{"cancel", {DialogAnswer::Cancel}, std::nullopt},
                                         TrayAnswers{"no_answer_to_first", {DialogAnswer::None}, std::nullopt},
                                         TrayAnswers{"delete", {DialogAnswer::Ok, DialogAnswer::No}, "y"},
                                         TrayAnswers{"keep", {DialogAnswer::Ok, DialogAnswer::Yes}, "n"},
                                         TrayAnswers{"no_answer_keeps", {DialogAnswer::Ok, DialogAnswer::None}, "n"}),
                         [](const testing::TestParamInfo<TrayAnswers>& param) {
                           return std::string(param.param.name);
                         });

TEST_F(LogFixture, AfterAnUninstallAStartInstallsAgain) {
  // Starts from an installed state, so the test shows that the uninstall's reset of the cache
  // leads the next start to the installer.
  wsl.installed = true;
  t.app.state.installed.store(InstalledCache::Installed);
  t.app.state.install_params.write({.brand_name = {}, .command_name = {}, .script_url = "https://h/i.ps1"});
  start_uninstall(t.app, true);
  t.app.workers.join_all();
  ASSERT_TRUE(t.invoke("start_server").ok);
  t.app.workers.join_all();
  EXPECT_EQ(processes.count_with("-Command"), 1U);
  EXPECT_EQ(t.shell.events_named("install-success").size(), 1U);
}

}  // namespace
}  // namespace md
