// The Linux process launcher: variables given for a program are set on top of ours.
#include "platform/posix/posix_process.hpp"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/process/process_runs.hpp"

namespace md::posix {
namespace {

std::string run_shell(const ProcessSpec& spec) {
  auto process = PosixProcessLauncher().start(spec);
  EXPECT_TRUE(process) << process.error();
  if (!process) return {};
  auto out = process.value()->take_stdout();
  std::string text;
  char buffer[256];
  while (true) {
    auto got = out->read(buffer, sizeof buffer);
    if (!got || got.value() == 0) break;
    text.append(buffer, got.value());
  }
  EXPECT_EQ(process.value()->wait().value(), 0);
  return text;
}

ProcessSpec printing(const char* script) {
  ProcessSpec spec;
  spec.program = "sh";
  spec.args = {"-c", script};
  spec.in = Stdio::Null;
  spec.out = Stdio::Pipe;
  spec.err = Stdio::Inherit;
  return spec;
}

TEST(PosixProcess, EnvironmentOnTopOfOurs) {
  ::setenv("MORROWDESK_INHERITED", "kept", 1);
  ::setenv("MORROWDESK_REPLACED", "old", 1);
  ProcessSpec spec = printing(
      R"sh(printf '%s|%s|%s|%s' "$MORROWDESK_INHERITED" "$MORROWDESK_REPLACED" "$WSL_UTF8" "$(env | grep -c '^MORROWDESK_REPLACED=')")sh");
  spec.environment = {{"MORROWDESK_REPLACED", "new"}, {"WSL_UTF8", "1"}};
  EXPECT_EQ(run_shell(spec), "kept|new|1|1");
  // Without variables of its own the program has exactly ours.
  EXPECT_EQ(run_shell(printing(R"(printf '%s|%s' "$MORROWDESK_REPLACED" "${WSL_UTF8-unset}")")), "old|unset");
  for (const char* name : {"", "A=B"}) {
    ProcessSpec bad = printing("true");
    bad.environment = {{name, "1"}};
    EXPECT_FALSE(PosixProcessLauncher().start(bad)) << name;
  }
  ::unsetenv("MORROWDESK_INHERITED");
  ::unsetenv("MORROWDESK_REPLACED");
}

// This system cannot change users: a start as the desktop's user carries a mark the tests'
// stand-ins record, and no other start has it, even when this process does.
TEST(PosixProcess, OnlyDesktopUserStartsCarryTheMark) {
  ::setenv("MORROWDESK_AS_DESKTOP_USER", "1", 1);
  const char* script = R"sh(printf '%s|%s' "${MORROWDESK_AS_DESKTOP_USER-unset}" "${WSL_UTF8-unset}")sh";
  struct Case {
    bool as_desktop_user;
    std::vector<std::pair<std::string, std::string>> environment;
    const char* expected;
  };
  for (const Case& c :
       {Case{true, {{"WSL_UTF8", "1"}}, "1|1"}, Case{true, {}, "1|unset"}, Case{false, {}, "unset|unset"},
        Case{false, {{"MORROWDESK_AS_DESKTOP_USER", "1"}}, "unset|unset"},
        Case{true, {{"MORROWDESK_AS_DESKTOP_USER", "0"}}, "1|unset"}}) {
    ProcessSpec spec = printing(script);
    spec.as_desktop_user = c.as_desktop_user;
    spec.environment = c.environment;
    EXPECT_EQ(run_shell(spec), c.expected) << c.as_desktop_user << " " << c.environment.size();
  }
  ::unsetenv("MORROWDESK_AS_DESKTOP_USER");
}

// A run past its time bound ends the program itself; one that ended in time keeps its code
// and output even while a program it left behind still holds the pipe open.
TEST(PosixProcess, ARunPastItsTimeBoundEndsTheProgram) {
  PosixProcessLauncher launcher;
  ProcessSpec hung = printing("echo started; exec sleep 30");
  hung.time_bound = std::chrono::milliseconds(300);
  const auto ended = run_captured(launcher, hung);
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error(), "sh.exe did not answer within 1 second");

  ProcessSpec leaves_sleeper = printing("echo done; sleep 30 & exit 4");
  leaves_sleeper.time_bound = std::chrono::milliseconds(300);
  const auto kept = run_captured(launcher, leaves_sleeper);
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_EQ(kept.value().exit_code, 4);
  EXPECT_EQ(kept.value().out, "done\n");
}

TEST(PosixProcess, TerminateEndsARunningProgramAndLeavesAnEndedOneAlone) {
  ProcessSpec spec = printing("exec sleep 30");
  auto process = PosixProcessLauncher().start(spec);
  ASSERT_TRUE(process) << process.error();
  ASSERT_TRUE(process.value()->terminate());
  EXPECT_EQ(process.value()->wait().value(), 128 + SIGKILL);
  EXPECT_TRUE(process.value()->terminate());  // reaped: nothing is signalled
}

}  // namespace
}  // namespace md::posix
