/*
 * Checks how command arguments are held against a declared schema, and how a command name turns
 * into a handler's answer. The first part calls validate_command_args directly with a table of
 * JSON values. The Dispatch fixture registers a counting command in a test app and calls it
 * through invoke or dispatch_command, so a rejected call shows up as a failed result and an
 * unchanged counter. The last tests use the commands the app registers itself and pin their
 * argument errors, their full list and where some of them run.
 */
#include "core/app/command_registry.hpp"

#include <atomic>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/case_name.hpp"
#include "support/test_app.hpp"

namespace md {
namespace {

using testing::HasSubstr;

// One argument for each kind the table exercises. The handler can stay null because this
// definition is only passed to validate_command_args and is never dispatched.
const CommandDef kDef{.name = "do_thing",
                      .run_on = RunOn::Ui,
                      .args = {{"name", ArgType::Text}, {"label", ArgType::TextOrNull}, {"flag", ArgType::Boolean}},
                      .handler = nullptr};

struct ValidationCase {
  const char* name;
  Json args;
  // Empty: the arguments fit. Otherwise every listed part must be in the error text.
  std::vector<std::string> error_parts;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ValidationCase. Failures then show the case name instead of a dump of the object.
void PrintTo(const ValidationCase& c, std::ostream* out) { *out << c.name; }

class ArgValidation : public testing::TestWithParam<ValidationCase> {};

TEST_P(ArgValidation, Check) {
  const auto error = validate_command_args(kDef, GetParam().args);
  if (GetParam().error_parts.empty()) {
    // The streamed *error is evaluated only when the comparison fails, and in that case error
    // holds a value, so the dereference is valid.
    EXPECT_EQ(error, std::nullopt) << *error;
    return;
  }
  // Must be an ASSERT: the loop below dereferences error, which needs a value.
  ASSERT_TRUE(error.has_value());
  // Matching substrings leaves the wording free, as long as the quoted argument and command names
  // stay in the text.
  for (const std::string& part : GetParam().error_parts) EXPECT_THAT(*error, HasSubstr(part));
}

// The first four rows fit: a TextOrNull argument may be absent or null, and undeclared keys do no
// harm. The other rows show that nothing is converted, so the text "true" and the number 1 both
// fail as a Boolean. The last two rows ask only for the command name, because there the whole
// value has the wrong shape, not one argument.
INSTANTIATE_TEST_SUITE_P(
    Cases, ArgValidation,
    testing::Values(ValidationCase{"all_given", {{"name", "n"}, {"label", "l"}, {"flag", true}}, {}},
                    ValidationCase{"text_or_null_missing", {{"name", "n"}, {"flag", false}}, {}},
                    ValidationCase{"text_or_null_null", {{"name", "n"}, {"label", nullptr}, {"flag", false}}, {}},
                    ValidationCase{"extra_keys_ignored", {{"name", ""}, {"flag", false}, {"other", 1}}, {}},
                    ValidationCase{"text_missing", {{"flag", true}}, {"'name'", "'do_thing'"}},
                    ValidationCase{"boolean_missing", {{"name", "n"}}, {"'flag'", "'do_thing'"}},
                    ValidationCase{"text_is_number", {{"name", 5}, {"flag", true}}, {"'name'", "'do_thing'"}},
                    ValidationCase{"text_is_null", {{"name", nullptr}, {"flag", true}}, {"'name'", "'do_thing'"}},
                    ValidationCase{"text_or_null_is_bool",
                                   {{"name", "n"}, {"label", false}, {"flag", true}},
                                   {"'label'", "'do_thing'"}},
                    ValidationCase{"boolean_is_text", {{"name", "n"}, {"flag", "true"}}, {"'flag'", "'do_thing'"}},
                    ValidationCase{"boolean_is_number", {{"name", "n"}, {"flag", 1}}, {"'flag'", "'do_thing'"}},
                    ValidationCase{"not_an_object", Json::array({"n", true}), {"'do_thing'"}},
                    ValidationCase{"null_args", Json(), {"'do_thing'"}}),
    test::CaseName());

class Dispatch : public testing::Test {
 protected:
  Dispatch() {
    // The handler captures the fixture and counts in runs, so runs is declared before t: it is
    // built first and outlives the app that stores the handler.
    t.app.commands.add(CommandDef{.name = "count",
                                  .run_on = RunOn::Ui,
                                  .args = {{"keepConfig", ArgType::Boolean}},
                                  .handler = [this](App&, const Json&) {
                                    ++runs;
                                    // Answers the count after the increment, so the first accepted
                                    // call gives 1.
                                    return CommandResult::success(runs.load());
                                  }});
  }
  std::atomic<int> runs{0};
  test::TestApp t;
};

TEST_F(Dispatch, InvalidArgumentsAnswerAnErrorAndTheHandlerDoesNotRun) {
  // Three ways to be wrong: the key is absent, the key holds text, and the arguments are a number
  // with no keys at all. The last one can only be blamed on the command.
  const CommandResult missing = t.invoke("count", Json::object());
  const CommandResult wrong = t.invoke("count", {{"keepConfig", "yes"}});
  const CommandResult not_object = t.invoke("count", Json(7));
  for (const CommandResult& r : {missing, wrong, not_object}) {
    EXPECT_FALSE(r.ok);
    EXPECT_THAT(r.error, HasSubstr("'count'"));
  }
  EXPECT_THAT(missing.error, HasSubstr("'keepConfig'"));
  EXPECT_THAT(wrong.error, HasSubstr("'keepConfig'"));
  EXPECT_EQ(runs, 0);
  const CommandResult fine = t.invoke("count", {{"keepConfig", false}});
  EXPECT_TRUE(fine.ok);
  // A second check on the rejected calls: had one of them reached the handler, this value would be
  // 2 or more.
  EXPECT_EQ(fine.value, 1);
}

TEST_F(Dispatch, UnknownCommandIsNamedAndNamesMatchExactly) {
  // Includes a different case and a trailing space, so a lookup that folds case or trims would
  // wrongly find "count".
  for (const char* name : {"no_such_command", "Count", "count ", ""}) {
    const CommandResult r = t.invoke(name);
    EXPECT_FALSE(r.ok);
    EXPECT_THAT(r.error, HasSubstr("'" + std::string(name) + "'"));
  }
  EXPECT_EQ(runs, 0);
}

TEST_F(Dispatch, UiCommandsWaitForTheUiThread) {
  t.shell.set_ui_mode(test::RecordingShell::UiMode::Queued);
  std::optional<CommandResult> answer;
  // The callback writes to a local by reference, so the queue has to be drained before the test
  // ends.
  dispatch_command(t.app, "count", {{"keepConfig", true}}, [&](CommandResult r) { answer = std::move(r); });
  EXPECT_EQ(runs, 0);
  EXPECT_FALSE(answer.has_value());
  // One queued entry is enough to both run the handler and deliver the answer.
  EXPECT_EQ(t.shell.run_queued(), 1U);
  ASSERT_TRUE(answer.has_value());
  EXPECT_TRUE(answer->ok);
}

TEST_F(Dispatch, BackgroundCommandsRunOnThePool) {
  std::promise<std::thread::id> ran_on;
  // The handler may run once only, since a second set_value on the same promise throws.
  t.app.commands.add(
      CommandDef{.name = "bg", .run_on = RunOn::Background, .args = {}, .handler = [&](App&, const Json&) {
                   ran_on.set_value(std::this_thread::get_id());
                   return CommandResult::success(true);
                 }});
  // Ui work now waits in the queue, as the test above shows, and this test does not drain it
  // itself.
  t.shell.set_ui_mode(test::RecordingShell::UiMode::Queued);
  const CommandResult r = t.invoke("bg");
  EXPECT_TRUE(r.ok);
  EXPECT_NE(ran_on.get_future().get(), std::this_thread::get_id());
}

TEST_F(Dispatch, AHandlerThatThrowsAnswersAnErrorNamingTheCommand) {
  // The explicit return type is needed: a lambda that only throws would be deduced as returning
  // void and would not fit the handler type.
  t.app.commands.add(
      CommandDef{.name = "boom", .run_on = RunOn::Ui, .args = {}, .handler = [](App&, const Json&) -> CommandResult {
                   throw std::runtime_error("it broke");
                 }});
  const CommandResult r = t.invoke("boom");
  EXPECT_FALSE(r.ok);
  EXPECT_THAT(r.error, HasSubstr("boom"));
  // The exception's own message has to survive into the answer, next to the command name.
  EXPECT_THAT(r.error, HasSubstr("it broke"));
}

TEST(AppCommandSchemas, UninstallNeedsABooleanKeepConfig) {
  test::TestApp t;
  const CommandResult missing = t.invoke("uninstall_morrowdesk");
  EXPECT_FALSE(missing.ok);
  EXPECT_THAT(missing.error, HasSubstr("'keepConfig'"));
  EXPECT_THAT(missing.error, HasSubstr("'uninstall_morrowdesk'"));
  // The text "true" is not a Boolean, so this call is refused just like the one without the key.
  const CommandResult wrong = t.invoke("uninstall_morrowdesk", {{"keepConfig", "true"}});
  EXPECT_FALSE(wrong.ok);
  EXPECT_THAT(wrong.error, HasSubstr("'keepConfig'"));
}

// ElementsAre compares count, order and content, so adding, removing or renaming a command means
// editing this list at its alphabetical place.
TEST(AppCommandSchemas, TheRegistryHoldsExactlyTheCommandsOfThePage) {
  test::TestApp t;
  // Alphabetical, as the registry lists them.
  EXPECT_THAT(
      t.app.commands.names(),
      testing::ElementsAre("check_network", "check_update", "get_initial_state", "get_policies", "get_server_status",
                           "open_url", "probe_script_url", "read_server_log", "reboot_system", "reinstall",
                           "retry_install", "reveal_in_finder", "set_install_params", "set_ui_phase",
                           "shell.enable_autostart", "shell.open", "start_server", "stop_server",
                           "submit_support_contact", "sync_lang", "uninstall_morrowdesk", "write_log"));
  EXPECT_EQ(t.app.commands.find("check_network")->run_on, RunOn::Background);
  EXPECT_EQ(t.app.commands.find("submit_support_contact")->run_on, RunOn::Background);
  EXPECT_EQ(t.app.commands.find("get_server_status")->run_on, RunOn::Ui);
}

}  // namespace
}  // namespace md
