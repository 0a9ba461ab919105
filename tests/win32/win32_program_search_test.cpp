/*
 * Checks how a program name becomes the full path of an executable, and that the process launcher
 * starts what the search finds. The tests copy a real helper program under chosen names into
 * temporary folders, point PATH or PATHEXT at them, and compare the path returned by find_program
 * with the expected one. Where a program is also started, the helper prints the arguments it
 * received as JSON, which shows both which file ran and how its command line arrived. Environment
 * variables and the current folder belong to the whole process, so each test sets them for a
 * limited scope or puts them back.
 */
#include "platform/win32/win32_program_search.hpp"

#include <windows.h>

#include <filesystem>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "win32/win32_test_support.hpp"

#include "platform/win32/win32_process_launcher.hpp"
#include "platform/win32/win32_text.hpp"

namespace md::win32 {
namespace {

using testing::ScopedVariable;
using testing::TempFolder;
using testing::wide;

// Both sides of a path comparison pass through here, because Windows paths that differ only in
// case normally name the same file.
std::wstring lower(std::wstring text) {
  for (wchar_t& c : text) c = static_cast<wchar_t>(::towlower(c));
  return text;
}

// The call returns the length without the terminator, so n is the string's length; on failure it
// is 0 and the result is empty.
std::wstring system_folder() {
  wchar_t buffer[MAX_PATH + 1];
  const UINT n = ::GetSystemDirectoryW(buffer, MAX_PATH + 1);
  return {buffer, n};
}

// A real program (the helper) placed under another name.
void place_program(const std::filesystem::path& path) {
  std::filesystem::create_directories(path.parent_path());
  // Without an overwrite option this throws if the name is taken, so an existing file is never
  // replaced.
  std::filesystem::copy_file(wide(testing::child_program()), path);
}

// Makes an empty file: for these tests only its name matters. CREATE_NEW fails on a name already
// taken, and a failed assertion here ends this helper, not the calling test.
void place_text(const std::filesystem::path& path) {
  std::filesystem::create_directories(path.parent_path());
  UniqueHandle file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_TRUE(file.valid());
}

// A failed search is recorded with its reason and gives an empty string, so the caller's
// comparison fails too instead of reading a missing value.
std::wstring found(std::wstring_view name) {
  auto path = find_program(name);
  EXPECT_TRUE(path) << path.error();
  return path ? lower(path.value()) : std::wstring();
}

TEST(Win32ProgramSearch, SystemProgramsByBareName) {
  EXPECT_EQ(found(L"cmd"), lower(system_folder() + L"\\cmd.exe"));
  EXPECT_EQ(found(L"CMD.EXE"), lower(system_folder() + L"\\cmd.exe"));
  const std::wstring explorer = found(L"explorer");
  EXPECT_TRUE(explorer.ends_with(L"\\explorer.exe")) << to_utf8_lossy(explorer);
}

std::wstring windows_folder() {
  wchar_t buffer[MAX_PATH + 1];
  const UINT n = ::GetWindowsDirectoryW(buffer, MAX_PATH + 1);
  return {buffer, n};
}

// Programs on PATH are found and started with their arguments as given.
TEST(Win32ProgramSearch, FindsAndStartsProgramsOnPath) {
  TempFolder folder;
  const std::filesystem::path plain = folder.path() / L"bin";
  const std::filesystem::path spaced = folder.path() / L"Some Tools" / L"v1.0";
  place_program(plain / L"morrowdesk-tool.exe");
  place_program(spaced / L"morrowdesk-other.exe");
  // Four entries: a relative one, a plain folder, an empty one and a quoted folder with a space.
  // The second program is found only if the search gets past the empty entry and takes the quotes
  // off.
  ScopedVariable path(L"PATH", L"relative;" + plain.wstring() + L";;\"" + spaced.wstring() + L"\"");

  EXPECT_EQ(found(L"morrowdesk-tool"), lower((plain / L"morrowdesk-tool.exe").wstring()));
  EXPECT_EQ(found(L"morrowdesk-other"), lower((spaced / L"morrowdesk-other.exe").wstring()));

  ProcessSpec spec;
  spec.program = "morrowdesk-tool";
  spec.args = {"argv", "-d", "Ubuntu", "-u", "root", "--", "bash", "-c", "echo 'hi'"};
  spec.in = Stdio::Null;
  spec.out = Stdio::Pipe;
  spec.err = Stdio::Null;
  auto process = Win32ProcessLauncher().start(spec);
  ASSERT_TRUE(process) << process.error();
  auto out = process.value()->take_stdout();
  // Read to the end before waiting: a child blocked on a full pipe would never exit.
  const std::string text = testing::read_to_end(*out);
  EXPECT_EQ(process.value()->wait().value(), 0);
  // The helper's first argument, "argv", selects what it does and is not reported back. The last
  // one contains a space and must still arrive as a single argument.
  const std::vector<std::string> expected = {"-d", "Ubuntu", "-u", "root", "--", "bash", "-c", "echo 'hi'"};
  EXPECT_EQ(nlohmann::json::parse(text).at("crt").get<std::vector<std::string>>(), expected);
}

// The programs of Windows the installer starts come from their places in the Windows folder
// and never from PATH, which unelevated processes can change: copies planted on PATH are
// never taken, also where the real one is missing.
TEST(Win32ProgramSearch, SystemProgramsOnlyFromTheWindowsFolder) {
  TempFolder folder;
  for (const wchar_t* name : {L"wsl.exe", L"powershell.exe", L"shutdown.exe", L"explorer.exe"}) {
    place_program(folder.path() / name);
  }
  // PATH holds nothing but the planted copies, so a search that fell back to it would succeed with
  // the wrong file.
  ScopedVariable path(L"PATH", folder.path().wstring());
  struct Case {
    const wchar_t* name;
    std::wstring expected;
  };
  const Case cases[] = {
      {L"wsl", system_folder() + L"\\wsl.exe"},
      {L"WSL.EXE", system_folder() + L"\\wsl.exe"},
      {L"powershell", system_folder() + L"\\WindowsPowerShell\\v1.0\\powershell.exe"},
      {L"shutdown", system_folder() + L"\\shutdown.exe"},
      {L"Explorer.exe", windows_folder() + L"\\explorer.exe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(to_utf8_lossy(c.name));
    const auto program = find_program(c.name);
    // Which branch runs depends on the machine. If the real program is missing, the search must
    // fail and name the expected place, although a planted copy is on PATH.
    if (std::filesystem::is_regular_file(c.expected)) {
      ASSERT_TRUE(program) << program.error();
      EXPECT_EQ(lower(program.value()), lower(c.expected));
    } else {
      ASSERT_FALSE(program) << to_utf8_lossy(program.value());
      EXPECT_NE(program.error().find(to_utf8_lossy(c.expected)), std::string::npos) << program.error();
    }
  }
  // Another name is still looked for on PATH.
  EXPECT_FALSE(system_program_path(L"cmd"));
}

// A stand-in placed where Windows keeps wsl.exe is what "wsl" starts.
TEST(Win32ProgramSearch, StartsWslFromTheSystemFolder) {
  const std::filesystem::path wsl = system_folder() + L"\\wsl.exe";
  // Skipping here keeps a real wsl.exe from being deleted by the cleanup below.
  if (std::filesystem::exists(wsl)) GTEST_SKIP() << "a wsl.exe is already there";
  place_program(wsl);
  ProcessSpec spec;
  spec.program = "wsl";
  spec.args = {"argv", "-d", "Ubuntu"};
  spec.in = Stdio::Null;
  spec.out = Stdio::Pipe;
  spec.err = Stdio::Null;
  auto process = Win32ProcessLauncher().start(spec);
  std::string text;
  if (process) {
    auto out = process.value()->take_stdout();
    text = testing::read_to_end(*out);
    (void)process.value()->wait();
  }
  std::filesystem::remove(wsl);
  ASSERT_TRUE(process) << process.error();
  EXPECT_EQ(nlohmann::json::parse(text).at("crt").get<std::vector<std::string>>(),
            (std::vector<std::string>{"-d", "Ubuntu"}));
}

TEST(Win32ProgramSearch, PathOrderAndWhatCounts) {
  TempFolder folder;
  const std::filesystem::path a = folder.path() / L"a";
  const std::filesystem::path b = folder.path() / L"b";
  place_text(a / L"tool.bat");  // batch files are not started
  place_text(a / L"tool.cmd");
  std::filesystem::create_directories(a / L"tool.exe");  // a folder is not a program
  place_program(b / L"tool.exe");
  // Folder a comes first, so its batch files and its folder named tool.exe are all passed over
  // before b is reached.
  ScopedVariable path(L"PATH", a.wstring() + L";" + b.wstring());
  EXPECT_EQ(found(L"tool"), lower((b / L"tool.exe").wstring()));
}

TEST(Win32ProgramSearch, ExtensionsComeFromPathext) {
  TempFolder folder;
  place_program(folder.path() / L"tool.com");
  place_program(folder.path() / L"tool.exe");
  ScopedVariable path(L"PATH", folder.path().wstring());
  struct Case {
    std::optional<std::wstring> pathext;
    const wchar_t* expected;
  };
  // Both files share one folder, so the order in PATHEXT decides: .COM before .EXE gives tool.com,
  // the reverse gives tool.exe. A list without either, or no variable at all, still finds
  // tool.exe.
  const std::vector<Case> cases = {
      {L".COM;.EXE;.BAT;.CMD", L"tool.com"},
      {L".EXE;.COM", L"tool.exe"},
      {L".BAT;.JS", L"tool.exe"},
      {std::nullopt, L"tool.exe"},
  };
  for (const Case& c : cases) {
    ScopedVariable pathext(L"PATHEXT", c.pathext);
    EXPECT_EQ(found(L"tool"), lower((folder.path() / c.expected).wstring()));
  }
}

// Neither a program dropped next to the installer's working folder nor one on PATH
// replaces a program of the system folder.
TEST(Win32ProgramSearch, CurrentFolderAndRelativePathEntriesAreNotSearched) {
  TempFolder folder;
  place_program(folder.path() / L"morrowdesk-planted.exe");
  place_program(folder.path() / L"cmd.exe");
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(folder.path());
  {
    ScopedVariable path(L"PATH", std::wstring(L".;") + folder.path().wstring());
    EXPECT_EQ(found(L"cmd"), lower(system_folder() + L"\\cmd.exe"));
  }
  {
    ScopedVariable path(L"PATH", L".");
    // The file does exist in the current folder, so it is the ignored "." entry that makes this
    // fail.
    auto planted = find_program(L"morrowdesk-planted");
    ASSERT_FALSE(planted);
    EXPECT_EQ(planted.error(), system_error_text(ERROR_FILE_NOT_FOUND));
  }
  // Windows does not delete a folder that is a process's current one, so this comes before the
  // temporary folder goes out of scope.
  std::filesystem::current_path(previous);
}

// PATH is left alone here: the folder in the name is enough, and a missing .exe is added.
TEST(Win32ProgramSearch, NameWithFolderIsTakenAsGiven) {
  TempFolder folder;
  place_program(folder.path() / L"tool.exe");
  const std::wstring full = lower((folder.path() / L"tool.exe").wstring());
  EXPECT_EQ(found((folder.path() / L"tool").wstring()), full);
  EXPECT_EQ(found((folder.path() / L"tool.exe").wstring()), full);
  auto missing = find_program((folder.path() / L"other").wstring());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), system_error_text(ERROR_FILE_NOT_FOUND));
}

TEST(Win32ProgramSearch, BatchFilesAndEmptyNamesAreRefused) {
  TempFolder folder;
  place_text(folder.path() / L"run.bat");
  // The file exists, so the refusal comes from its type and has its own message, unlike the empty
  // name below, which is reported as not found.
  auto batch = find_program((folder.path() / L"run.bat").wstring());
  ASSERT_FALSE(batch);
  EXPECT_NE(batch.error().find("batch file"), std::string::npos) << batch.error();
  auto empty = find_program(L"");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), system_error_text(ERROR_FILE_NOT_FOUND));
}

}  // namespace
}  // namespace md::win32
