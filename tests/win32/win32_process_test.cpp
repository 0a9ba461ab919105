#include <windows.h>
#include <shlobj.h>

#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "win32/win32_test_support.hpp"

#include "core/process/process_runs.hpp"
#include "platform/win32/win32_pipe.hpp"
#include "platform/win32/win32_process_launcher.hpp"
#include "platform/win32/win32_text.hpp"

namespace md::win32 {
namespace {

using testing::child_program;
using testing::read_to_end;

ProcessSpec child(std::vector<std::string> args, Stdio in = Stdio::Null, Stdio out = Stdio::Pipe,
                  Stdio err = Stdio::Pipe) {
  ProcessSpec spec;
  spec.program = child_program();
  spec.args = std::move(args);
  spec.in = in;
  spec.out = out;
  spec.err = err;
  return spec;
}

std::unique_ptr<Process> started(const ProcessSpec& spec) {
  auto process = Win32ProcessLauncher().start(spec);
  EXPECT_TRUE(process) << process.error();
  return process ? std::move(process).value() : nullptr;
}

struct Outcome {
  std::string out;
  std::string err;
  std::int32_t code = 0;
};

// Runs a program to its end: input written and output read on threads of their own, so
// that no pipe fills up while another is being served.
Outcome run(const ProcessSpec& spec, const std::string& input = {}) {
  Outcome outcome;
  auto process = started(spec);
  if (!process) return outcome;
  auto out = process->take_stdout();
  auto err = process->take_stderr();
  auto in = process->take_stdin();
  std::thread writer([&] {
    if (!in) return;
    EXPECT_TRUE(in->write(input));
    in->close();
  });
  std::thread reader([&] {
    if (out) outcome.out = read_to_end(*out);
  });
  if (err) outcome.err = read_to_end(*err);
  reader.join();
  writer.join();
  auto code = process->wait();
  EXPECT_TRUE(code) << code.error();
  if (code) outcome.code = code.value();
  return outcome;
}

std::string pattern(std::size_t size, bool reversed) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    const auto value = static_cast<unsigned char>(i % 251);
    bytes[i] = static_cast<char>(reversed ? 255 - value : value);
  }
  return bytes;
}

// Arguments the product passes (PowerShell texts, shell scripts for WSL, paths) and the
// cases the quoting rules exist for.
const std::vector<std::string> kTrickyArguments = {
    "",
    " ",
    "plain",
    "two words",
    "tab\there",
    "new\nline",
    "\"",
    "say \"hi\"",
    "a\"\"b",
    "\\",
    "\\\\",
    "trailing\\",
    "C:\\Program Files\\Morrowdesk\\",
    "with space\\\\",
    "\\\"",
    "back\\\\\"quote",
    "it's",
    "'single quoted'",
    "$(rm -rf /)",
    "`whoami` $HOME %PATH% ^& | < > !x!",
    "Start-Process -FilePath 'C:\\a b\\x.exe' -Verb RunAs -ArgumentList @('--brand-name=A''s')",
    "[ -f ~/.bashrc ] && . ~/.bashrc\ncommand -v morrowdesk > /dev/null 2>&1\n",
    "\xe4\xb8\xad\xe6\x96\x87",
    "\xf0\x9f\x98\x80",
    "  leading and trailing  ",
};

std::vector<std::string> arguments_seen(const Outcome& outcome, const char* parser) {
  return nlohmann::json::parse(outcome.out).at(parser).get<std::vector<std::string>>();
}

// Each argument once at the end of the command line, where a closing quote meets the end
// of the text; the next test has each between others.
TEST(Win32Process, EachArgumentArrivesExactlyAsGiven) {
  for (const std::string& arg : kTrickyArguments) {
    SCOPED_TRACE(::testing::PrintToString(arg));
    const std::vector<std::string> args = {"before", arg};
    const Outcome outcome = run(child({"argv", "before", arg}));
    ASSERT_EQ(outcome.code, 0) << outcome.err;
    EXPECT_EQ(arguments_seen(outcome, "crt"), args) << "as the C runtime reads it";
    EXPECT_EQ(arguments_seen(outcome, "shell"), args) << "as CommandLineToArgvW reads it";
  }
}

TEST(Win32Process, AllArgumentsInOneCommandLine) {
  std::vector<std::string> words = {"argv"};
  words.insert(words.end(), kTrickyArguments.begin(), kTrickyArguments.end());
  words.emplace_back("after");
  const Outcome outcome = run(child(words));
  ASSERT_EQ(outcome.code, 0) << outcome.err;
  const std::vector<std::string> expected(words.begin() + 1, words.end());
  EXPECT_EQ(arguments_seen(outcome, "crt"), expected);
  EXPECT_EQ(arguments_seen(outcome, "shell"), expected);
}

TEST(Win32Process, OutputPipesAreByteExact) {
  constexpr std::size_t kSize = 300000;  // far more than a pipe holds
  const Outcome outcome = run(child({"emit", std::to_string(kSize)}));
  EXPECT_EQ(outcome.code, 0);
  ASSERT_EQ(outcome.out.size(), kSize);
  ASSERT_EQ(outcome.err.size(), kSize);
  EXPECT_TRUE(outcome.out == pattern(kSize, false));
  EXPECT_TRUE(outcome.err == pattern(kSize, true));
}

TEST(Win32Process, InputPipeIsByteExactAndEndsOnClose) {
  const std::string input = pattern(200000, false) + "\r\n\x1a\n";
  const Outcome outcome = run(child({"cat"}, Stdio::Pipe), input);
  EXPECT_EQ(outcome.code, 0);
  EXPECT_EQ(outcome.out.size(), input.size());
  EXPECT_TRUE(outcome.out == input);
}

// Not elevated, variables given for the child are set on top of this process's
// environment; a name given in other letter case replaces the inherited variable, as
// Windows compares names.
TEST(Win32Process, EnvironmentOnTopOfOurs) {
  if (::IsUserAnAdmin() != FALSE) GTEST_SKIP() << "elevated: the children get a clean environment";
  testing::ScopedVariable inherited(L"MORROWDESK_INHERITED", L"kept");
  testing::ScopedVariable replaced(L"MORROWDESK_REPLACED", L"old");
  ProcessSpec spec = child({"env", "MORROWDESK_INHERITED", "MORROWDESK_REPLACED", "WSL_UTF8", "MORROWDESK_TEXT"});
  spec.environment = {{"morrowdesk_replaced", "new"}, {"WSL_UTF8", "1"}, {"MORROWDESK_TEXT", "gr\xC3\xBC\xC3\x9F"}};
  EXPECT_EQ(run(spec).out, "kept\nnew\n1\ngr\xC3\xBC\xC3\x9F\n");
  // Without variables of its own the child has exactly ours.
  EXPECT_EQ(run(child({"env", "MORROWDESK_REPLACED", "WSL_UTF8"})).out, "old\n<unset>\n");
  // A name that cannot be a variable is refused before anything starts.
  for (const char* name : {"", "A=B"}) {
    ProcessSpec bad = child({"env", "X"});
    bad.environment = {{name, "1"}};
    EXPECT_FALSE(Win32ProcessLauncher().start(bad)) << name;
  }
}

// Elevated (always under Wine), a child gets none of the variables of our environment a
// user could have set (a profiler for .NET, modules for PowerShell), the caller's
// variables in any letter case, and TEMP and TMP in the administrators' own folder.
TEST(Win32Process, ElevatedChildGetsACleanEnvironment) {
  if (::IsUserAnAdmin() == FALSE) GTEST_SKIP() << "not elevated: the children inherit our environment";
  // The machine's ProgramData, as the child sees it (Wine defines it as C:\\users\\Public).
  std::string program_data = run(child({"env", "ProgramData"})).out;
  ASSERT_FALSE(program_data.empty());
  program_data.pop_back();
  const std::string temp = program_data + "\\Morrowdesk\\Temp";
  auto system_modules = [] {
    ProcessSpec spec = child({"env", "PSModulePath"});
    return run(spec).out;
  };
  const std::string before = system_modules();

  testing::ScopedVariable profiling(L"COR_ENABLE_PROFILING", L"1");
  testing::ScopedVariable profiler(L"COR_PROFILER", L"{00000000-0000-0000-0000-000000000001}");
  testing::ScopedVariable modules(L"PSModulePath", L"C:\\Users\\u\\Modules");
  testing::ScopedVariable inherited(L"MORROWDESK_INHERITED", L"kept");
  testing::ScopedVariable user_temp(L"TEMP", L"C:\\Users\\u\\Temp");
  ProcessSpec spec = child({"env", "COR_ENABLE_PROFILING", "COR_PROFILER", "MORROWDESK_INHERITED", "TEMP", "TMP",
                            "WSL_UTF8", "MORROWDESK_TEXT", "PSModulePath"});
  spec.environment = {{"wsl_utf8", "1"}, {"MORROWDESK_TEXT", "gr\xC3\xBC\xC3\x9F"}};
  const std::string seen = run(spec).out;
  EXPECT_EQ(seen, "<unset>\n<unset>\n<unset>\n" + temp + "\n" + temp + "\n1\ngr\xC3\xBC\xC3\x9F\n" + before);
  EXPECT_EQ(seen.find("C:\\Users\\u"), std::string::npos);
  // What the system gives: the system folder on the search path.
  const std::string path = run(child({"env", "Path", "SystemRoot"})).out;
  EXPECT_NE(path.find("system32"), std::string::npos) << path;
  // A name that cannot be a variable is refused before anything starts.
  for (const char* name : {"", "A=B"}) {
    ProcessSpec bad = child({"env", "X"});
    bad.environment = {{name, "1"}};
    EXPECT_FALSE(Win32ProcessLauncher().start(bad)) << name;
  }
}

TEST(Win32Process, ZeroLengthWriteIsNotTheEndOfOutput) { EXPECT_EQ(run(child({"empty-write"})).out, "after"); }

TEST(Win32Process, WaitAndTryWaitReportSignedExitCodes) {
  for (const std::int32_t expected : {0, 1, 3, -1, 259, -1073741510 /* 0xC000013A */, 2147483647}) {
    SCOPED_TRACE(expected);
    auto process = started(child({"exit", std::to_string(expected)}, Stdio::Null, Stdio::Null, Stdio::Null));
    ASSERT_NE(process, nullptr);
    auto code = process->wait();
    ASSERT_TRUE(code) << code.error();
    EXPECT_EQ(code.value(), expected);
    // Asked again, without waiting; 259 is also the value Windows reports for "still running".
    auto again = process->try_wait();
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again.value(), std::optional<std::int32_t>(expected));
    EXPECT_EQ(process->wait().value(), expected);
  }
}

// Past its time bound a run ends the child; ending one that has ended does nothing.
TEST(Win32Process, ARunPastItsTimeBoundEndsTheChild) {
  ProcessSpec spec = child({"hang"});
  spec.time_bound = std::chrono::milliseconds(300);
  Win32ProcessLauncher launcher;
  const auto ran = run_captured(launcher, spec);
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error(), no_answer_text(spec));
  EXPECT_TRUE(ran.error().ends_with(" did not answer within 1 second")) << ran.error();

  auto process = started(child({"exit", "5"}, Stdio::Null, Stdio::Null, Stdio::Null));
  ASSERT_NE(process, nullptr);
  ASSERT_EQ(process->wait().value(), 5);
  EXPECT_TRUE(process->terminate());
  EXPECT_EQ(process->wait().value(), 5);
}

TEST(Win32Process, TryWaitWhileRunningThenAfterTheEnd) {
  auto process = started(child({"pid-then-wait"}, Stdio::Pipe, Stdio::Pipe, Stdio::Null));
  ASSERT_NE(process, nullptr);
  auto out = process->take_stdout();
  auto in = process->take_stdin();
  ASSERT_NE(out, nullptr);
  ASSERT_NE(in, nullptr);
  // The child has started once it has printed its id, and cannot end before its input does.
  char c = 0;
  ASSERT_EQ(out->read(&c, 1).value(), 1U);
  auto running = process->try_wait();
  ASSERT_TRUE(running) << running.error();
  EXPECT_EQ(running.value(), std::nullopt);

  in->close();
  EXPECT_EQ(process->wait().value(), 0);
  EXPECT_EQ(process->try_wait().value(), std::optional<std::int32_t>(0));
}

TEST(Win32Process, DestroyingTheProcessObjectDoesNotEndTheProgram) {
  auto process = started(child({"pid-then-wait"}, Stdio::Pipe, Stdio::Pipe, Stdio::Null));
  ASSERT_NE(process, nullptr);
  auto in = process->take_stdin();
  auto out = process->take_stdout();
  std::string line;
  char c = 0;
  while (out->read(&c, 1).value() == 1 && c != '\n') line.push_back(c);
  const auto pid = static_cast<DWORD>(std::stoul(line));
  UniqueHandle handle(::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  ASSERT_TRUE(handle.valid()) << ::GetLastError();

  process.reset();
  EXPECT_EQ(::WaitForSingleObject(handle.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "still running";

  in->close();
  ASSERT_EQ(::WaitForSingleObject(handle.get(), INFINITE), static_cast<DWORD>(WAIT_OBJECT_0));
  DWORD code = 1;
  ASSERT_TRUE(::GetExitCodeProcess(handle.get(), &code));
  EXPECT_EQ(code, 0U);
}

// A handle this process made inheritable does not reach the child: only the child's
// standard handles are passed on. Were the write end below inherited, the pipe would stay
// open while the child runs.
TEST(Win32Process, ChildInheritsOnlyItsStandardHandles) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  ASSERT_TRUE(::CreatePipe(&read, &write, &inherit, 0));
  UniqueHandle read_end(read);
  UniqueHandle write_end(write);

  auto process = started(child({"pid-then-wait"}, Stdio::Pipe, Stdio::Pipe, Stdio::Null));
  ASSERT_NE(process, nullptr);
  auto in = process->take_stdin();
  auto out = process->take_stdout();
  char c = 0;
  ASSERT_EQ(out->read(&c, 1).value(), 1U);  // the child is up

  write_end.reset();
  DWORD available = 0;
  EXPECT_FALSE(::PeekNamedPipe(read_end.get(), nullptr, 0, nullptr, &available, nullptr));
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE)) << "the child holds the write end";

  in->close();
  EXPECT_EQ(process->wait().value(), 0);
}

TEST(Win32Process, NullStreams) {
  const Outcome cat = run(child({"cat"}, Stdio::Null, Stdio::Pipe, Stdio::Pipe));
  EXPECT_EQ(cat.code, 0);
  EXPECT_EQ(cat.out, "");

  const Outcome emit = run(child({"emit", "1000"}, Stdio::Null, Stdio::Null, Stdio::Pipe));
  EXPECT_EQ(emit.code, 0) << "writes to the null device succeed";
  EXPECT_EQ(emit.err, pattern(1000, true));
}

// Inherit hands the child this process's standard handles as they are at the start.
TEST(Win32Process, InheritPassesOurStandardHandles) {
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  ASSERT_TRUE(::CreatePipe(&read, &write, nullptr, 0));
  UniqueHandle read_end(read);
  UniqueHandle write_end(write);
  const HANDLE saved = ::GetStdHandle(STD_OUTPUT_HANDLE);
  ASSERT_TRUE(::SetStdHandle(STD_OUTPUT_HANDLE, write_end.get()));
  auto process = Win32ProcessLauncher().start(child({"emit", "100"}, Stdio::Null, Stdio::Inherit, Stdio::Null));
  ::SetStdHandle(STD_OUTPUT_HANDLE, saved);
  ASSERT_TRUE(process) << process.error();
  EXPECT_EQ(process.value()->take_stdout(), nullptr);
  EXPECT_EQ(process.value()->wait().value(), 0);

  write_end.reset();
  Win32PipeReader reader(std::move(read_end));
  EXPECT_EQ(read_to_end(reader), pattern(100, false));
}

TEST(Win32Process, PipeEndsAreHandedOutOnce) {
  auto process = started(child({"cat"}, Stdio::Pipe, Stdio::Pipe, Stdio::Inherit));
  ASSERT_NE(process, nullptr);
  EXPECT_EQ(process->take_stderr(), nullptr) << "not a pipe";
  auto out = process->take_stdout();
  auto in = process->take_stdin();
  ASSERT_NE(out, nullptr);
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(process->take_stdout(), nullptr);
  EXPECT_EQ(process->take_stdin(), nullptr);
  ASSERT_TRUE(in->write("ping"));
  in->close();
  auto closed = in->write("late");
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error(), "the pipe is closed");
  EXPECT_EQ(read_to_end(*out), "ping");
  EXPECT_EQ(process->wait().value(), 0);
}

// With a visible window: Wine gives a windowless child a console of its own that keeps a
// copy of the child's input, so the pipe would stay open there after the child ended.
TEST(Win32Process, WritingToAnEndedChildFails) {
  ProcessSpec spec = child({"exit", "0"}, Stdio::Pipe, Stdio::Null, Stdio::Null);
  spec.hide_window = false;
  auto process = started(spec);
  ASSERT_NE(process, nullptr);
  auto in = process->take_stdin();
  ASSERT_EQ(process->wait().value(), 0);
  auto written = in->write("nobody reads this");
  ASSERT_FALSE(written);
  EXPECT_FALSE(written.error().empty());
}

TEST(Win32Process, MissingProgramGivesSystemText) {
  for (const char* program : {"morrowdesk-no-such-program", "C:\\no\\such\\folder\\program.exe"}) {
    ProcessSpec spec;
    spec.program = program;
    auto process = Win32ProcessLauncher().start(spec);
    ASSERT_FALSE(process) << program;
    EXPECT_EQ(process.error(), system_error_text(ERROR_FILE_NOT_FOUND)) << program;
  }
}

TEST(Win32Process, FileThatIsNotAProgramGivesSystemText) {
  testing::TempFolder folder;
  const std::string path = folder.file("not-a-program.exe");
  {
    UniqueHandle file(::CreateFileW(testing::wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD written = 0;
    ASSERT_TRUE(::WriteFile(file.get(), "text", 4, &written, nullptr));
  }
  ProcessSpec spec;
  spec.program = path;
  auto process = Win32ProcessLauncher().start(spec);
  ASSERT_FALSE(process);
  EXPECT_FALSE(process.error().empty());
  EXPECT_NE(process.error(), system_error_text(ERROR_FILE_NOT_FOUND));
}

TEST(Win32Process, ArgumentsThatCannotBePassedAreRefused) {
  auto with_nul = Win32ProcessLauncher().start(child({"argv", std::string("a\0b", 3)}));
  ASSERT_FALSE(with_nul);
  EXPECT_EQ(with_nul.error(), system_error_text(ERROR_INVALID_PARAMETER));
  auto not_utf8 = Win32ProcessLauncher().start(child({"argv", "\xff"}));
  ASSERT_FALSE(not_utf8);
  EXPECT_EQ(not_utf8.error(), system_error_text(ERROR_NO_UNICODE_TRANSLATION));
}

TEST(Win32Process, SystemProgramByBareName) {
  ProcessSpec spec;
  spec.program = "cmd";
  spec.args = {"/c", "exit 7"};
  spec.in = spec.out = spec.err = Stdio::Null;
  auto process = Win32ProcessLauncher().start(spec);
  ASSERT_TRUE(process) << process.error();
  EXPECT_EQ(process.value()->wait().value(), 7);
}

// On Windows a child inherits an idle or below-normal priority class unless told otherwise, and
// the logon task of earlier versions started the program below normal. (Wine passes no class
// on, so there this only sees the class the child gets.)
TEST(Win32Process, ChildrenRunAtNormalPriorityWhateverOurs) {
  const DWORD ours = ::GetPriorityClass(::GetCurrentProcess());
  ASSERT_TRUE(::SetPriorityClass(::GetCurrentProcess(), BELOW_NORMAL_PRIORITY_CLASS));
  ASSERT_EQ(::GetPriorityClass(::GetCurrentProcess()), static_cast<DWORD>(BELOW_NORMAL_PRIORITY_CLASS));
  ProcessSpec hidden = child({"priority"});
  hidden.hide_window = true;
  const Outcome with_hidden_window = run(hidden);
  const Outcome with_window = run(child({"priority"}));
  ::SetPriorityClass(::GetCurrentProcess(), ours);
  EXPECT_EQ(with_hidden_window.out, std::to_string(NORMAL_PRIORITY_CLASS));
  EXPECT_EQ(with_window.out, std::to_string(NORMAL_PRIORITY_CLASS));
}

TEST(Win32Process, HiddenChildHasNoConsoleWindow) {
  ProcessSpec spec = child({"console"});
  spec.hide_window = true;
  EXPECT_EQ(run(spec).out, "none");
}

// Starts on several threads at once; the results are checked on this thread.
TEST(Win32Process, ConcurrentStartsKeepTheirOwnPipes) {
  constexpr std::size_t kThreads = 4;
  constexpr std::size_t kStarts = 5;
  auto size_of = [](std::size_t t, std::size_t i) { return 1000 * (t + 1) + i; };
  std::vector<std::vector<Outcome>> outcomes(kThreads, std::vector<Outcome>(kStarts));
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (std::size_t i = 0; i < kStarts; ++i) outcomes[t][i] = run(child({"emit", std::to_string(size_of(t, i))}));
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (std::size_t t = 0; t < kThreads; ++t) {
    for (std::size_t i = 0; i < kStarts; ++i) {
      EXPECT_EQ(outcomes[t][i].code, 0);
      EXPECT_EQ(outcomes[t][i].out, pattern(size_of(t, i), false));
      EXPECT_EQ(outcomes[t][i].err, pattern(size_of(t, i), true));
    }
  }
}

}  // namespace
}  // namespace md::win32
