// The program driven from outside through its headless shell, in a private sandbox.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "posix/temp_dir.hpp"
#include "program_posix/headless_process.hpp"

#include "core/context/product.hpp"

namespace md::test {
namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;

// The texts of the tray items with these ids, from a `tray` line.
void collect_items(const Json& items, std::map<std::string, Json>& out) {
  // The map holds whole items, not just their texts. An entry with its own "items" is a submenu:
  // its children are added to the same flat map and the entry itself is not.
  for (const Json& item : items) {
    if (item.contains("items")) {
      collect_items(item["items"], out);
    } else {
      out[text_member(item, "id")] = item;
    }
  }
}

std::map<std::string, Json> tray_items(const Json& tray_line) {
  std::map<std::string, Json> out;
  collect_items(tray_line.at("items"), out);
  return out;
}

class Headless : public testing::Test {
 protected:
  // `dir` must stay declared before `sandbox`, whose initializer uses its path. googletest builds
  // a new fixture for each test, so no test sees another's registry or log.
  TempDir dir;
  HeadlessSandbox sandbox{dir.path()};

  HeadlessProcess start(std::vector<std::string> args = {}) {
    HeadlessProcess program = HeadlessProcess::installer(sandbox, std::move(args));
    // ADD_FAILURE is used because a fatal assertion needs a function returning void. The test
    // carries on with the returned process even when `ready` never came.
    if (!program.wait_for(is_type("ready"))) ADD_FAILURE() << "no ready line\n" << program.transcript();
    return program;
  }

  // The last `tray` line before the result of `id` (the command's own rebuild).
  static std::optional<Json> tray_before_result(HeadlessProcess& program, std::int64_t id, std::size_t from) {
    // `from` has to be taken before the command is sent, so that tray lines from earlier work are
    // not mistaken for this command's.
    const auto result = program.wait_for(is_result(id), from);
    if (!result) return std::nullopt;
    // Walks backwards from the line before the result down to `from` inclusive: with from = 3 and
    // the result at 6 it looks at 5, 4 and 3. If the result is at `from` itself, nothing is looked
    // at.
    for (std::size_t i = *result; i-- > from;) {
      if (text_member(program.lines()[i], "type") == "tray") return program.lines()[i];
    }
    return std::nullopt;
  }
};

TEST_F(Headless, InitialStateIsFiveBooleansInOrder) {
  auto program = start();
  const auto result = program.invoke(1, "get_initial_state");
  ASSERT_TRUE(result) << program.transcript();
  // The default is the opposite of what is expected, so a result without "ok" fails as well. Tests
  // that expect an error pass true for the same reason.
  ASSERT_EQ(result->value("ok", false), true) << result->dump();
  const Json& value = (*result)["value"];
  std::vector<std::string> keys;
  for (const auto& [key, member] : value.items()) {
    keys.push_back(key);
    EXPECT_TRUE(member.is_boolean()) << key;
  }
  // The expected order is not alphabetical, so this comparison also relies on Json keeping members
  // in the order they were received.
  EXPECT_EQ(keys, (std::vector<std::string>{"installed", "server_running", "starting", "has_install_params",
                                            "network_error"}));
  EXPECT_EQ(value["installed"], false);
  EXPECT_EQ(value["starting"], false);
  EXPECT_EQ(value["has_install_params"], false);
}

TEST_F(Headless, StartItemFollowsTheUiPhase) {
  auto program = start();
  std::size_t from = program.lines().size();
  program.send_invoke(1, "set_ui_phase", {{"phase", "error"}});
  auto tray = tray_before_result(program, 1, from);
  ASSERT_TRUE(tray) << program.transcript();
  EXPECT_EQ(tray_items(*tray)["start"]["enabled"], false);

  // Moves the start past the first command's lines, so that its tray cannot satisfy the second
  // check.
  from = program.lines().size();
  program.send_invoke(2, "set_ui_phase", {{"phase", "installing"}});
  tray = tray_before_result(program, 2, from);
  ASSERT_TRUE(tray) << program.transcript();
  EXPECT_EQ(tray_items(*tray)["start"]["enabled"], true) << tray->dump();
}

TEST_F(Headless, SyncLangSwitchesTheTrayOnlyForExactlyZh) {
  auto program = start();
  // "zh" comes before both "ZH" and "zh-CN", so each of those has to switch the tray back to
  // English. Without the repeat, the last case would pass even if "zh-CN" changed nothing.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"zh", "退出"}, {"ZH", "Quit"}, {"zh", "退出"}, {"zh-CN", "Quit"}};
  std::int64_t id = 0;
  for (const auto& [lang, quit] : cases) {
    const std::size_t from = program.lines().size();
    program.send_invoke(++id, "sync_lang", {{"lang", lang}});
    const auto tray = tray_before_result(program, id, from);
    ASSERT_TRUE(tray) << lang << "\n" << program.transcript();
    EXPECT_EQ(tray_items(*tray)["quit"]["text"], quit) << lang;
    EXPECT_EQ(tray_items(*tray)["lang_zh"]["checked"], lang == "zh") << lang;
  }
}

TEST_F(Headless, SetInstallParamsDeletesNullAndMissingValues) {
  write_file(sandbox.install_key() / "BrandName", "OldBrand");
  write_file(sandbox.install_key() / "CommandName", "oldcmd");
  auto program = start();
  const auto result = program.invoke(1, "set_install_params",
                                     {{"brandName", nullptr}, {"scriptUrl", "http://127.0.0.1:9/install.ps1"}});
  ASSERT_TRUE(result) << program.transcript();
  EXPECT_EQ(result->value("ok", false), true) << result->dump();
  EXPECT_EQ((*result)["value"], nullptr);
  EXPECT_FALSE(fs::exists(sandbox.install_key() / "BrandName"));
  EXPECT_FALSE(fs::exists(sandbox.install_key() / "CommandName"));
  EXPECT_EQ(read_file(sandbox.install_key() / "ScriptUrl"), "http://127.0.0.1:9/install.ps1");
}

TEST_F(Headless, InvalidArgumentsAnswerAnErrorNamingKeyAndCommandAndRunNothing) {
  auto program = start();
  // Three ways to be invalid: a required key is missing, a key has the wrong type, and the
  // arguments are an array instead of an object.
  const auto missing = program.invoke(1, "uninstall_morrowdesk", Json::object());
  const auto wrong = program.invoke(2, "uninstall_morrowdesk", {{"keepConfig", "yes"}});
  const auto not_object = program.invoke(3, "sync_lang", Json::array({"zh"}));
  for (const auto& r : {missing, wrong, not_object}) {
    ASSERT_TRUE(r) << program.transcript();
    EXPECT_EQ(r->value("ok", true), false) << r->dump();
    EXPECT_FALSE(r->contains("value")) << r->dump();
  }
  EXPECT_THAT(text_member(*missing, "error"), HasSubstr("keepConfig"));
  EXPECT_THAT(text_member(*missing, "error"), HasSubstr("uninstall_morrowdesk"));
  EXPECT_THAT(text_member(*wrong, "error"), HasSubstr("keepConfig"));
  EXPECT_THAT(text_member(*not_object, "error"), HasSubstr("sync_lang"));
  // Everything before this answer has been handled; nothing was started by the rejected ones.
  ASSERT_TRUE(program.invoke(4, "get_initial_state")) << program.transcript();
  // With 0ms this only searches the lines collected up to answer 4, so it adds no waiting to a
  // test that expects nothing.
  EXPECT_FALSE(program.wait_for(is_event("start-uninstall"), 0, 0ms));
}

TEST_F(Headless, UnknownCommandIsNamed) {
  auto program = start();
  const auto result = program.invoke(7, "no_such_command");
  ASSERT_TRUE(result) << program.transcript();
  EXPECT_EQ(result->value("ok", true), false);
  EXPECT_THAT(text_member(*result, "error"), HasSubstr("no_such_command"));
}

TEST_F(Headless, BadLinesAreReportedAndTheNextLineStillWorks) {
  auto program = start();
  // In order: text that is not JSON, bytes that are not UTF-8, an array, an unknown type, an
  // object without a type, and an invoke without an id.
  const std::vector<std::string> bad{"garbage",         "not valid utf-8 \xFF\xFE",
                                     "[1,2]",           "{\"type\":\"nonsense\"}",
                                     "{\"no_type\":1}", "{\"type\":\"invoke\",\"cmd\":\"get_initial_state\"}"};
  std::int64_t id = 100;
  const auto reports = [](const std::string& text) {
    std::size_t n = 0;
    for (auto at = text.find("[morrowdesk] ignored"); at != std::string::npos;
         at = text.find("[morrowdesk] ignored", at + 1))
      ++n;
    return n;
  };
  for (const std::string& line : bad) {
    // Counted before the line is sent. The previous round has already waited for its own report,
    // so a late one cannot be credited to this line.
    const std::size_t before = reports(program.stderr_text());
    program.send_line(line);
    const auto result = program.invoke(++id, "get_initial_state");
    ASSERT_TRUE(result) << "after " << line << "\n" << program.transcript();
    EXPECT_EQ(result->value("ok", false), true);
    // The two streams are separate pipes, so the result can be read before the report and the text
    // has to be waited for. The count must be exactly one higher: two reports for one line would
    // fail after the timeout.
    EXPECT_TRUE(program.wait_for_stderr([&](const std::string& all) { return reports(all) == before + 1; }))
        << "not reported once: " << line << "\n"
        << program.stderr_text();
  }
  EXPECT_TRUE(program.non_json_lines().empty()) << program.transcript();
}

TEST_F(Headless, CommandsWrittenBeforeReadyAreAnsweredAfterIt) {
  // A caller that writes everything at once, without waiting for `ready`.
  HeadlessProcess program = HeadlessProcess::installer(sandbox);
  // start() is not used because it waits for `ready`. These lines go into the pipe straight after
  // the spawn.
  program.send_invoke(1, "no_such_command");
  program.send_invoke(2, "get_install_params");
  program.send_invoke(3, "get_initial_state");
  program.send_line("{\"type\":\"invoke\",\"id\":4,\"cmd\":\"set_ui_phase\",\"args\":{\"phase\":7}}");
  // What was written before the close stays readable in the pipe, so the child gets all four
  // commands before it sees end of file.
  program.close_input();
  // wait_exit() gives an empty optional on timeout, which does not equal 0, so a hang fails here
  // as well. It also drains the pipes, so the searches below work on the complete output.
  ASSERT_EQ(program.wait_exit(), 0) << program.transcript();
  const auto ready = program.wait_for(is_type("ready"));
  ASSERT_TRUE(ready) << program.transcript();
  for (std::int64_t id = 1; id <= 4; ++id) {
    const auto result = program.wait_for(is_result(id));
    ASSERT_TRUE(result) << "no result " << id << "\n" << program.transcript();
    // Both values are indexes into lines(), so comparing them compares the order of output.
    EXPECT_GT(*result, *ready) << "result " << id << " came before ready\n" << program.transcript();
  }
}

TEST_F(Headless, EndOfInputExitsWithCodeZeroAsTheLastLine) {
  auto program = start();
  program.close_input();
  ASSERT_EQ(program.wait_exit(), 0) << program.transcript();
  ASSERT_FALSE(program.lines().empty());
  EXPECT_EQ(program.lines().back(), Json::parse(R"({"type":"exit","code":0})"));
  EXPECT_TRUE(program.non_json_lines().empty()) << program.transcript();
}

TEST_F(Headless, QuitFromTheTrayWithAPrefixedId) {
  auto program = start();
  program.send({{"type", "tray_click"}, {"id", "app_app_quit"}});
  // Standard input is still open here, so the exit comes from the click and not from the end of
  // input.
  ASSERT_EQ(program.wait_exit(), 0) << program.transcript();
  EXPECT_EQ(program.lines().back(), Json::parse(R"({"type":"exit","code":0})"));
}

TEST_F(Headless, ChineseFromTheTray) {
  auto program = start();
  const std::size_t from = program.lines().size();
  program.send({{"type", "tray_click"}, {"id", "lang_zh"}});
  const auto event = program.wait_for(is_event("set-lang"), from);
  ASSERT_TRUE(event) << program.transcript();
  EXPECT_EQ(program.lines()[*event]["payload"], "zh");
  // Searching from the line after the event also fixes the order: a tray line that came before
  // `set-lang` does not count.
  const auto tray = program.wait_for_line(is_type("tray"), *event + 1);
  ASSERT_TRUE(tray) << program.transcript();
  EXPECT_EQ(tray_items(*tray)["quit"]["text"], "退出");
  EXPECT_EQ(tray_items(*tray)["lang_zh"]["checked"], true);
}

TEST_F(Headless, ClosingTheWindowOnlyHidesIt) {
  auto program = start();
  const std::size_t from = program.lines().size();
  program.send({{"type", "close_window"}});
  const auto hidden = program.wait_for(
      [](const Json& l) { return text_member(l, "type") == "window" && text_member(l, "action") == "hide"; }, from);
  ASSERT_TRUE(hidden) << program.transcript();
  // An answer to a later command shows that the program is still running. It also brings in the
  // output up to that point, which the 0ms check for `exit` then searches.
  const auto result = program.invoke(1, "get_initial_state");
  ASSERT_TRUE(result) << program.transcript();
  EXPECT_EQ(result->value("ok", false), true);
  EXPECT_FALSE(program.wait_for(is_type("exit"), 0, 0ms));
}

TEST_F(Headless, InstallLogGetsTheStartupLineAndThePagesLines) {
  auto program = start();
  ASSERT_TRUE(program.wait_for(is_event("initial-state"))) << program.transcript();
  ASSERT_TRUE(program.invoke(1, "write_log", {{"msg", "[initial-state] phase=cmd-input \x1B[0m"}}));
  const std::string log = read_file(sandbox.install_log());
  // `(^|\n)` ties the match to the start of a line, whether the entry is the first in the file or
  // a later one. The bracketed number must not begin with 0.
  EXPECT_TRUE(std::regex_search(log, std::regex(R"((^|\n)\[[1-9][0-9]*\] emit initial-state: network_error=false\n)")))
      << log;
  // The escape character must reach the file as the raw byte, although JSON carries it in escaped
  // form on the way to the program.
  EXPECT_TRUE(
      std::regex_search(log, std::regex("(^|\n)\\[[1-9][0-9]*\\] \\[initial-state\\] phase=cmd-input \x1B\\[0m\n")))
      << log;
  EXPECT_TRUE(program.wait_for_stderr("[morrowdesk] install log: " + sandbox.install_log().string() + "\n"))
      << program.stderr_text();
}

TEST_F(Headless, SecondRunAppendsToTheInstallLog) {
  for (int run = 0; run < 2; ++run) {
    auto program = start();
    // The start-up worker opens the log; a line written before that is lost by design.
    ASSERT_TRUE(program.wait_for(is_event("initial-state"))) << program.transcript();
    ASSERT_TRUE(program.invoke(1, "write_log", {{"msg", "run " + std::to_string(run)}})) << program.transcript();
    // The first run has to end before the next one starts, so that the two do not write to the
    // shared log at the same time. Both use the fixture's one sandbox.
    program.close_input();
    ASSERT_EQ(program.wait_exit(), 0);
  }
  const std::string log = read_file(sandbox.install_log());
  // The leading "] " matches the end of the bracketed prefix. Finding both entries shows that the
  // second run did not truncate the file.
  const auto first = log.find("] run 0\n");
  const auto second = log.find("] run 1\n");
  ASSERT_NE(first, std::string::npos) << log;
  ASSERT_NE(second, std::string::npos) << log;
  EXPECT_LT(first, second);
}

TEST_F(Headless, UnwritableTemporaryDirectoryStillRuns) {
  // With a plain file at this path, nothing can be created below it. That also holds for root,
  // which permission bits would not stop.
  fs::remove_all(sandbox.tmp);
  write_file(sandbox.tmp, "a file where the temporary directory should be");
  auto program = start();
  ASSERT_TRUE(program.wait_for(is_event("initial-state"))) << program.transcript();
  const auto result = program.invoke(1, "write_log", {{"msg", "x"}});
  ASSERT_TRUE(result);
  EXPECT_EQ(result->value("ok", false), true);
  EXPECT_THAT(program.stderr_text(), testing::Not(HasSubstr("install log:")));
}

TEST(HeadlessCommandLine, VersionAndHelp) {
  TempDir dir;
  HeadlessSandbox sandbox(dir.path());
  // The process is built directly because installer() would put --headless in front. The fixture's
  // start() does not fit either, since it expects a `ready` line.
  HeadlessProcess version(MORROWDESK_INSTALLER_PATH, {"--version"}, sandbox.env);
  ASSERT_EQ(version.wait_exit(), 0);
  // The version is plain text, so it is read from raw_lines(). Comparing the whole vector also
  // rules out any further line.
  EXPECT_EQ(version.raw_lines(), std::vector<std::string>{std::string(kAppVersion)});

  HeadlessProcess help(MORROWDESK_INSTALLER_PATH, {"--headless", "--help"}, sandbox.env);
  ASSERT_EQ(help.wait_exit(), 0);
  ASSERT_FALSE(help.raw_lines().empty());
  EXPECT_THAT(help.raw_lines().front(), HasSubstr("morrowdesk-installer"));
  std::string all;
  for (const auto& line : help.raw_lines()) all += line + "\n";
  for (const char* flag : {"--start-install", "--resume-install", "--force-reinstall",
                           "--brand-name=", "--command-name=", "--script-url=", "--headless", "--help", "--version"}) {
    EXPECT_THAT(all, HasSubstr(flag));
  }
  EXPECT_FALSE(fs::exists(sandbox.install_log())) << "--help must not start the program";
}

// --licenses wins over --headless and prints the notices the build made beside the program.
TEST(HeadlessCommandLine, LicensesPrintsTheNoticesOfTheBuild) {
  TempDir dir;
  HeadlessSandbox sandbox(dir.path());
  HeadlessProcess licenses(MORROWDESK_INSTALLER_PATH, {"--headless", "--licenses"}, sandbox.env);
  // wait_exit() keeps reading while it waits, so a text larger than a pipe can hold does not block
  // the program in its write.
  ASSERT_EQ(licenses.wait_exit(), 0);
  std::string printed;
  // Each collected line gets its line feed back, so the result can match the file byte for byte.
  // Output after the last line feed would not be in raw_lines().
  for (const auto& line : licenses.raw_lines()) printed += line + "\n";
  std::ifstream file(fs::path(MORROWDESK_INSTALLER_PATH).parent_path() / "THIRD_PARTY_NOTICES.txt", std::ios::binary);
  const std::string made{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  // A file that cannot be opened also reads as empty, and without this check it would equal a
  // program that printed nothing.
  ASSERT_FALSE(made.empty());
  EXPECT_EQ(printed, made);
  EXPECT_THAT(printed, HasSubstr("nlohmann/json"));
  EXPECT_FALSE(fs::exists(sandbox.install_log())) << "--licenses must not start the program";
}

}  // namespace
}  // namespace md::test
