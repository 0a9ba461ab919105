#include "platform/win32/win32_desktop_user_start.hpp"

#include <windows.h>
#include <tlhelp32.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "win32/win32_test_support.hpp"

#include "core/text/quoting.hpp"
#include "platform/win32/userenv_api.hpp"
#include "platform/win32/win32_environment_block.hpp"
#include "platform/win32/win32_process.hpp"
#include "platform/win32/win32_process_launcher.hpp"

namespace md::win32 {
namespace {

// The entries of an environment block, in order.
std::vector<std::wstring> entries_of(const std::wstring& block) {
  std::vector<std::wstring> entries;
  std::size_t at = 0;
  while (at < block.size() && block[at] != L'\0') {
    const std::size_t end = block.find(L'\0', at);
    entries.push_back(block.substr(at, end - at));
    at = end + 1;
  }
  EXPECT_EQ(at + 1, block.size()) << "the block ends in exactly one more NUL";
  return entries;
}

TEST(DesktopUserStart, AnElevatedDesktopIsRefused) {
  EXPECT_TRUE(refuse_elevated_desktop(false));
  const Status elevated = refuse_elevated_desktop(true);
  ASSERT_FALSE(elevated);
  EXPECT_NE(elevated.error().find("runs elevated"), std::string::npos) << elevated.error();
  EXPECT_NE(elevated.error().find("no unelevated user"), std::string::npos) << elevated.error();
}

TEST(DesktopUserStart, FailuresNameTheirCause) {
  struct Case {
    DWORD code;
    const char* names;
  };
  for (const Case& c : {Case{ERROR_SERVICE_DISABLED, "Secondary Logon service"},
                        Case{ERROR_SERVICE_NOT_ACTIVE, "Secondary Logon service"},
                        Case{ERROR_SERVICE_DOES_NOT_EXIST, "Secondary Logon service"},
                        Case{ERROR_PRIVILEGE_NOT_HELD, "right to start programs as another user"},
                        Case{ERROR_ACCESS_DENIED, "as the desktop's user"}}) {
    const std::string text = desktop_start_error(c.code);
    EXPECT_NE(text.find(c.names), std::string::npos) << c.code << ": " << text;
    EXPECT_NE(text.find(system_error_text(c.code)), std::string::npos) << c.code << ": " << text;
  }
  EXPECT_EQ(desktop_start_error(ERROR_ACCESS_DENIED).find("Secondary Logon"), std::string::npos);
}

TEST(DesktopUserStart, OnlyAServiceThatIsOffLeadsToTheShell) {
  const DWORD off[] = {ERROR_SERVICE_DISABLED, ERROR_SERVICE_NOT_ACTIVE, ERROR_SERVICE_DOES_NOT_EXIST};
  for (const DWORD code : off) EXPECT_TRUE(secondary_logon_off(code)) << code;
  const DWORD other[] = {ERROR_ACCESS_DENIED, ERROR_PRIVILEGE_NOT_HELD, ERROR_FILE_NOT_FOUND};
  for (const DWORD code : other) EXPECT_FALSE(secondary_logon_off(code)) << code;
}

TEST(DesktopUserStart, VariablesGoOnTopOfTheUsersBlock) {
  // The literal's own NUL ends the block.
  const wchar_t* base = L"=C:=C:\\Users\\u\0Path=C:\\Windows\0wsl_utf8=0\0TEMP=C:\\Users\\u\\Temp\0";
  auto block = environment_over(base, {{"WSL_UTF8", "1"}, {"MORROWDESK_TEXT", "gr\xC3\xBC\xC3\x9F"}});
  ASSERT_TRUE(block) << block.error();
  EXPECT_EQ(entries_of(block.value()),
            (std::vector<std::wstring>{L"=C:=C:\\Users\\u", L"Path=C:\\Windows", L"TEMP=C:\\Users\\u\\Temp",
                                       L"WSL_UTF8=1", L"MORROWDESK_TEXT=gr\u00fc\u00df"}));
  // No block of the user's: only the given variables.
  auto alone = environment_over(nullptr, {{"WSL_UTF8", "1"}});
  ASSERT_TRUE(alone) << alone.error();
  EXPECT_EQ(entries_of(alone.value()), (std::vector<std::wstring>{L"WSL_UTF8=1"}));
  for (const char* name : {"", "A=B"}) EXPECT_FALSE(environment_over(base, {{name, "1"}})) << name;
  EXPECT_FALSE(environment_over(base, {{"A", std::string("x\0y", 3)}}));
}

TEST(DesktopUserStart, UserEnvironmentLoadsFromTheSystemFolder) {
  std::string error;
  const UserEnvApi* api = userenv_api(&error);
  ASSERT_NE(api, nullptr) << error;
  HANDLE token = nullptr;
  ASSERT_TRUE(::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY | TOKEN_DUPLICATE, &token));
  void* block = nullptr;
  const BOOL made = api->CreateEnvironmentBlock(&block, token, FALSE);
  ::CloseHandle(token);
  ASSERT_TRUE(made) << last_error_text();
  auto merged = environment_over(static_cast<const wchar_t*>(block), {{"WSL_UTF8", "1"}});
  api->DestroyEnvironmentBlock(block);
  ASSERT_TRUE(merged) << merged.error();
  const auto entries = entries_of(merged.value());
  EXPECT_GT(entries.size(), 1U);
  EXPECT_EQ(entries.back(), L"WSL_UTF8=1");
}

// The launcher of builds for tests under Wine starts such programs as they are, with the
// variables of the start.
TEST(DesktopUserStart, WineTestLauncherStartsAsItIs) {
  ProcessSpec spec;
  spec.program = testing::child_program();
  spec.args = {"env", "WSL_UTF8"};
  spec.environment = {{"WSL_UTF8", "1"}};
  spec.in = Stdio::Null;
  spec.out = Stdio::Pipe;
  spec.err = Stdio::Null;
  spec.as_desktop_user = true;
  auto process = Win32ProcessLauncher(true).start(spec);
  ASSERT_TRUE(process) << process.error();
  auto out = process.value()->take_stdout();
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(testing::read_to_end(*out), "1\n");
  auto code = process.value()->wait();
  ASSERT_TRUE(code) << code.error();
  EXPECT_EQ(code.value(), 0);
}

// A pipe whose ends are plain (non-inheritable) handles of ours.
struct Pipe {
  UniqueHandle read;
  UniqueHandle write;
};

Pipe make_pipe() {
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  EXPECT_TRUE(::CreatePipe(&read, &write, nullptr, 0)) << last_error_text();
  return {UniqueHandle(read), UniqueHandle(write)};
}

// A start with these standard handles.
STARTUPINFOW startup_with(HANDLE in, HANDLE out, HANDLE err) {
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = out;
  startup.hStdError = err;
  return startup;
}

// The parent process's id of a running process; 0 when it is not found.
DWORD parent_id_of(DWORD process_id) {
  const UniqueHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot.valid()) return 0;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof(entry);
  for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more != FALSE;
       more = ::Process32NextW(snapshot.get(), &entry)) {
    if (entry.th32ProcessID == process_id) return entry.th32ParentProcessID;
  }
  return 0;
}

// Everything a pipe holds once no writer is left, without blocking: a writer that stays open
// (a copy left behind in another process) fails the test instead of hanging it.
std::string drain(HANDLE read) {
  std::string text;
  while (true) {
    DWORD available = 0;
    if (::PeekNamedPipe(read, nullptr, 0, nullptr, &available, nullptr) == FALSE) {
      EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE)) << last_error_text();
      return text;
    }
    if (available == 0) {
      ADD_FAILURE() << "the pipe still has a writer after its child ended";
      return text;
    }
    std::string piece(available, '\0');
    DWORD got = 0;
    if (::ReadFile(read, piece.data(), available, &got, nullptr) == FALSE) return text;
    text.append(piece, 0, got);
  }
}

// A process that stands in for the desktop's shell: a copy of the helper that waits for the
// end of its input, opened as the fallback opens the shell.
class StandInShell {
 public:
  StandInShell() {
    ProcessSpec spec;
    spec.program = testing::child_program();
    spec.args = {"pid-then-wait"};
    spec.in = Stdio::Pipe;
    spec.out = Stdio::Pipe;
    spec.err = Stdio::Null;
    auto started = Win32ProcessLauncher().start(spec);
    if (!started) {
      ADD_FAILURE() << started.error();
      return;
    }
    process_ = std::move(started).value();
    input_ = process_->take_stdin();
    auto out = process_->take_stdout();
    std::string line;
    char byte = 0;
    while (out != nullptr && line.find('\n') == std::string::npos) {
      auto got = out->read(&byte, 1);
      if (!got || got.value() == 0) break;
      line.push_back(byte);
    }
    id_ = static_cast<DWORD>(std::stoul(line.empty() ? "0" : line));
    handle_.reset(::OpenProcess(PROCESS_CREATE_PROCESS | PROCESS_DUP_HANDLE, FALSE, id_));
    EXPECT_TRUE(handle_.valid()) << last_error_text();
  }
  ~StandInShell() {
    input_.reset();  // the end of its input ends it
    if (process_ != nullptr) (void)process_->wait();
  }
  StandInShell(const StandInShell&) = delete;
  StandInShell& operator=(const StandInShell&) = delete;

  [[nodiscard]] DWORD id() const { return id_; }
  [[nodiscard]] HANDLE handle() const { return handle_.get(); }

 private:
  std::unique_ptr<Process> process_;
  std::unique_ptr<PipeWriter> input_;
  DWORD id_ = 0;
  UniqueHandle handle_;
};

// The start under another process: the child is that process's, its standard handles reach
// it through that process, and no copy of them stays there (the pipe ends when the child does).
TEST(DesktopUserStart, StartsUnderAnotherParent) {
  StandInShell shell;
  ASSERT_NE(shell.handle(), nullptr);
  Pipe in = make_pipe();
  Pipe out = make_pipe();
  // The same handle twice is copied once.
  const STARTUPINFOW startup = startup_with(in.read.get(), out.write.get(), out.write.get());
  const std::wstring program = testing::wide(testing::child_program());
  std::wstring command_line = testing::wide(join_windows_command_line({testing::child_program(), "cat"}));
  std::wstring environment;
  // With a window of its own: under Wine, the console host made for a child without one
  // holds copies of the child's standard handles for a moment after the child ends.
  auto info =
      start_under_parent(shell.handle(), program, command_line, environment, nullptr, startup, NORMAL_PRIORITY_CLASS);
  ASSERT_TRUE(info) << info.error();
  const UniqueHandle child(info.value().hProcess);
  ::CloseHandle(info.value().hThread);
  in.read.reset();
  out.write.reset();

  EXPECT_EQ(parent_id_of(info.value().dwProcessId), shell.id());
  const std::string text = "through the shell";
  DWORD written = 0;
  ASSERT_TRUE(::WriteFile(in.write.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr));
  in.write.reset();
  ASSERT_EQ(::WaitForSingleObject(child.get(), 30000), WAIT_OBJECT_0);
  DWORD code = 1;
  ASSERT_TRUE(::GetExitCodeProcess(child.get(), &code));
  EXPECT_EQ(code, 0U);
  EXPECT_EQ(drain(out.read.get()), text);
}

// A parent opened without the right to create processes: the start fails and says so.
TEST(DesktopUserStart, AParentWithoutTheRightFails) {
  StandInShell shell;
  const UniqueHandle limited(::OpenProcess(PROCESS_DUP_HANDLE, FALSE, shell.id()));
  ASSERT_TRUE(limited.valid()) << last_error_text();
  Pipe out = make_pipe();
  const STARTUPINFOW startup = startup_with(nullptr, out.write.get(), nullptr);
  const std::wstring program = testing::wide(testing::child_program());
  std::wstring command_line = testing::wide(join_windows_command_line({testing::child_program(), "exit", "0"}));
  std::wstring environment;
  auto info = start_under_parent(limited.get(), program, command_line, environment, nullptr, startup, CREATE_NO_WINDOW);
  if (info) {
    ::CloseHandle(info.value().hThread);
    ::CloseHandle(info.value().hProcess);
  }
  ASSERT_FALSE(info);
  EXPECT_NE(info.error().find("under the desktop's shell"), std::string::npos) << info.error();
  // Nothing of the pipe stays behind in the parent.
  out.write.reset();
  EXPECT_EQ(drain(out.read.get()), "");
}

// The whole fallback with the desktop's shell of this session, where there is one: the
// user's environment with the start's variables, the output read to its end.
TEST(DesktopUserStart, FallsBackToTheShellAsParent) {
  if (::GetShellWindow() == nullptr) GTEST_SKIP() << "no desktop shell runs here";
  Pipe out = make_pipe();
  ASSERT_TRUE(::SetHandleInformation(out.write.get(), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT));
  const STARTUPINFOW startup = startup_with(nullptr, out.write.get(), nullptr);
  const std::wstring program = testing::wide(testing::child_program());
  std::wstring command_line = testing::wide(join_windows_command_line({testing::child_program(), "env", "WSL_UTF8"}));
  auto info = start_as_desktop_user(program, command_line, {{"WSL_UTF8", "1"}}, startup, CREATE_NO_WINDOW,
                                    DesktopRoute::ShellAsParent);
  ASSERT_TRUE(info) << info.error();
  const UniqueHandle child(info.value().hProcess);
  ::CloseHandle(info.value().hThread);
  out.write.reset();
  ASSERT_EQ(::WaitForSingleObject(child.get(), 30000), WAIT_OBJECT_0);
  EXPECT_EQ(drain(out.read.get()), "1\n");
}

}  // namespace
}  // namespace md::win32
