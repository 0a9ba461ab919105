#include "platform/win32/win32_program_copy.hpp"

#include <windows.h>
#include <sddl.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "win32/win32_test_support.hpp"

#include "platform/win32/win32_environment.hpp"
#include "platform/win32/win32_process_launcher.hpp"
#include "platform/win32/win32_text.hpp"

namespace md::win32 {
namespace {

namespace fs = std::filesystem;
using testing::kAdminOnlyRights;
using testing::set_rights;
using testing::TempFolder;

std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void put_file(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  ASSERT_TRUE(out) << testing::utf8_path(path);
}

fs::path running_program() { return fs::path(testing::wide(Win32Environment().executable_path().value())); }

// The file a name leads to, as the file system tells it apart from every other: a file
// rewritten in place keeps it, a new file that took the name has another.
std::string file_identity(const fs::path& path) {
  const UniqueHandle file(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                        0, nullptr));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!file.valid() || !::GetFileInformationByHandle(file.get(), &info)) return "unreadable";
  return std::to_string(info.dwVolumeSerialNumber) + ":" + std::to_string(info.nFileIndexHigh) + ":" +
         std::to_string(info.nFileIndexLow);
}

std::set<std::wstring> names_in(const fs::path& folder) {
  std::set<std::wstring> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().wstring());
  return names;
}

std::wstring user_sid() {
  auto sid = current_user_sid();
  return sid ? sid.value() : std::wstring();
}

// What Windows deletes at the next restart: the sources of the pending renames whose target is
// empty, without the prefix that marks them as the kernel's paths.
std::set<std::wstring> deleted_at_restart() {
  DWORD size = 0;
  constexpr const wchar_t* kKey = L"SYSTEM\\CurrentControlSet\\Control\\Session Manager";
  constexpr const wchar_t* kValue = L"PendingFileRenameOperations";
  std::set<std::wstring> paths;
  if (::RegGetValueW(HKEY_LOCAL_MACHINE, kKey, kValue, RRF_RT_REG_MULTI_SZ, nullptr, nullptr, &size) != ERROR_SUCCESS) {
    return paths;
  }
  std::wstring text(size / sizeof(wchar_t), L'\0');
  if (::RegGetValueW(HKEY_LOCAL_MACHINE, kKey, kValue, RRF_RT_REG_MULTI_SZ, nullptr, text.data(), &size) !=
      ERROR_SUCCESS) {
    return paths;
  }
  // Pairs of strings, source then target; an empty target (a deletion) is an empty string.
  std::vector<std::wstring> strings;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find(L'\0', at);
    if (end == std::wstring::npos) break;
    strings.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  for (std::size_t i = 0; i + 1 < strings.size(); i += 2) {
    std::wstring source = strings[i];
    if (source.starts_with(L"\\??\\")) source.erase(0, 4);
    if (strings[i + 1].empty() && !source.empty()) paths.insert(source);
  }
  return paths;
}

// The helper program, started from the copy's place and kept running until the end of the
// test: a copy running in another session.
class RunningCopy {
 public:
  explicit RunningCopy(const fs::path& target) {
    fs::copy_file(fs::path(testing::wide(testing::child_program())), target);
    auto started = Win32ProcessLauncher().start(ProcessSpec{.program = testing::utf8_path(target),
                                                            .args = {"pid-then-wait"},
                                                            .in = Stdio::Pipe,
                                                            .out = Stdio::Pipe,
                                                            .err = Stdio::Null});
    if (!started) {
      ADD_FAILURE() << started.error();
      return;
    }
    process_ = std::move(started).value();
    input_ = process_->take_stdin();
    auto output = process_->take_stdout();
    char first = 0;
    running_ = output->read(&first, 1).ok();  // its process id: it has started
  }
  ~RunningCopy() { stop(); }
  RunningCopy(const RunningCopy&) = delete;
  RunningCopy& operator=(const RunningCopy&) = delete;

  [[nodiscard]] bool running() const { return running_; }
  // Ends it (it ends with its input) and waits for that.
  void stop() {
    input_.reset();
    if (process_) {
      EXPECT_TRUE(process_->wait());
    }
    process_.reset();
  }

 private:
  std::unique_ptr<Process> process_;
  std::unique_ptr<PipeWriter> input_;
  bool running_ = false;
};

// A temporary folder standing in for Program Files, with its rights; the copy's folder is
// "Morrowdesk" inside, not made yet. Wine keeps no rights of files but the Unix mode, and
// gives every file to the signed-in user: the user stands in for the administrators.
class ProgramCopyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(user_sid().empty());
    ASSERT_TRUE(set_rights(root_.path(), kAdminOnlyRights));
  }

  TempFolder root_;
  fs::path folder_ = root_.path() / L"Morrowdesk";
  fs::path target_ = folder_ / L"morrowdesk-installer.exe";
  ProgramCopy copy_{folder_.wstring(), user_sid()};
};

TEST_F(ProgramCopyTest, MakesTheFolderAndAByteIdenticalCopyOfTheRunningProgram) {
  auto path = copy_.path();
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(path.value(), target_.wstring());
  EXPECT_FALSE(fs::exists(folder_)) << "the path alone makes nothing";

  auto made = copy_.update();
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(made.value(), target_.wstring());
  EXPECT_EQ(file_bytes(target_), file_bytes(running_program()));
  EXPECT_EQ(names_in(folder_), std::set<std::wstring>{L"morrowdesk-installer.exe"}) << "no temporary file is left";
  EXPECT_TRUE(check_admin_only_folder(folder_.wstring(), user_sid())) << "the folder made inherits its rights";
}

TEST_F(ProgramCopyTest, TheSameBytesAreNotWrittenAgain) {
  ASSERT_TRUE(copy_.update());
  const std::string first = file_identity(target_);
  auto again = copy_.update();
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(file_identity(target_), first) << "a second write would have put a new file in its place";
}

TEST_F(ProgramCopyTest, AnOlderCopyIsReplacedByANewFileThatTakesItsName) {
  fs::create_directory(folder_);
  put_file(target_, "MZ an older version");
  put_file(folder_ / L"morrowdesk-installer.old-2.exe", "moved aside by an earlier update, no longer running");
  put_file(folder_ / L"readme.txt", "not the copy's");
  const std::string old = file_identity(target_);
  auto made = copy_.update();
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(file_bytes(target_), file_bytes(running_program()));
  EXPECT_NE(file_identity(target_), old) << "not rewritten in place, where a reader could see half of it";
  EXPECT_EQ(names_in(folder_), (std::set<std::wstring>{L"morrowdesk-installer.exe", L"readme.txt"}));
}

// Uninstalling or enabling from the copy itself: the copy is the running program's own file.
TEST(ProgramCopy, TheRunningProgramBeingTheCopyNeedsNothing) {
  // Beside the test program: a hard link stays on its volume.
  const fs::path folder = running_program().parent_path() / (L"copy-test-" + std::to_wstring(::GetCurrentProcessId()));
  const fs::path target = folder / L"morrowdesk-installer.exe";
  fs::create_directory(folder);
  if (!::CreateHardLinkW(target.c_str(), running_program().c_str(), nullptr)) {
    fs::remove_all(folder);
    GTEST_SKIP() << "no hard links here: " << last_error_text();
  }
  const std::string before = file_identity(target);
  EXPECT_EQ(before, file_identity(running_program()));
  auto made = ProgramCopy(folder.wstring(), user_sid()).update();
  EXPECT_TRUE(made) << made.error();
  EXPECT_EQ(file_identity(target), before);
  EXPECT_EQ(names_in(folder), std::set<std::wstring>{L"morrowdesk-installer.exe"}) << "nothing was moved aside";
  std::error_code ec;
  fs::remove_all(folder, ec);
}

// A copy running in another session cannot be replaced, only renamed: it is moved aside, to
// go at the next restart, and the new copy takes the name.
TEST_F(ProgramCopyTest, ARunningCopyIsMovedAside) {
  fs::create_directory(folder_);
  RunningCopy running(target_);
  ASSERT_TRUE(running.running());
  auto made = copy_.update();
  running.stop();
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(file_bytes(target_), file_bytes(running_program()));
  const auto names = names_in(folder_);
  if (names.size() == 1) GTEST_SKIP() << "this system replaced the running program directly";
  const fs::path aside = folder_ / L"morrowdesk-installer.old-1.exe";
  EXPECT_EQ(names, (std::set<std::wstring>{L"morrowdesk-installer.exe", L"morrowdesk-installer.old-1.exe"}));
  EXPECT_EQ(file_bytes(aside), file_bytes(fs::path(testing::wide(testing::child_program()))));
  EXPECT_TRUE(deleted_at_restart().contains(aside.wstring()));
}

// The downloaded program is renamed while it runs and another file put in its place: what is
// at the program's path is no longer the program, and is never copied. Left alone, the same
// program makes its copy.
TEST_F(ProgramCopyTest, AFileSwappedInForTheRunningProgramIsNotCopied) {
  const fs::path downloads = root_.path() / L"Downloads";
  fs::create_directory(downloads);
  const fs::path downloaded = downloads / L"morrowdesk-installer.exe";
  fs::copy_file(fs::path(testing::wide(testing::child_program())), downloaded);
  // Starts the downloaded program, lets `meddle` act once it runs, and gives what it said.
  auto run_downloaded = [&](const std::function<void()>& meddle) -> std::string {
    auto started = Win32ProcessLauncher().start(ProcessSpec{.program = testing::utf8_path(downloaded),
                                                            .args = {"copy-on-input", testing::utf8_path(folder_)},
                                                            .in = Stdio::Pipe,
                                                            .out = Stdio::Pipe,
                                                            .err = Stdio::Null});
    if (!started) return "not started: " + started.error();
    auto input = started.value()->take_stdin();
    auto output = started.value()->take_stdout();
    char ready[5] = {};
    for (std::size_t have = 0; have < sizeof ready;) {
      auto got = output->read(ready + have, sizeof ready - have);
      if (!got || got.value() == 0) return "ended before it was ready";
      have += got.value();
    }
    meddle();
    EXPECT_TRUE(input->write("x"));
    input.reset();
    std::string said = testing::read_to_end(*output);
    EXPECT_TRUE(started.value()->wait());
    return said;
  };

  const std::string swapped = run_downloaded([&] {
    // What someone without administrator rights can do to the user's Downloads.
    fs::rename(downloaded, downloads / L"renamed.exe");
    put_file(downloaded, "MZ someone else's program");
  });
  EXPECT_NE(swapped.find("is no longer the running program"), std::string::npos) << swapped;
  EXPECT_FALSE(fs::exists(target_));

  fs::remove(downloaded);
  fs::rename(downloads / L"renamed.exe", downloaded);
  EXPECT_EQ(run_downloaded([] {}), "made");
  EXPECT_EQ(file_bytes(target_), file_bytes(downloaded));
}

TEST(AdminOnlyRights, WhoMayChangeTheFolder) {
  struct Case {
    const char* name;
    std::wstring rights;
    const char* refusal;  // a part of the reason; nullptr: accepted
  };
  const std::wstring user = L"S-1-5-21-1-2-3-1001";
  const Case cases[] = {
      {"Program Files' own kind", kAdminOnlyRights, nullptr},
      {"owned by the system, the installer service writes",
       L"O:SYD:P(A;;FA;;;S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464)(A;;FA;;;BA)", nullptr},
      {"creator owner for what is made inside, a denial", L"O:BAD:P(A;OICIIO;GA;;;CO)(D;;FW;;;BU)(A;OICI;FA;;;BA)",
       nullptr},
      {"users may read, list and run", L"O:BAD:P(A;OICI;FA;;;BA)(A;OICI;FRFX;;;BU)(A;;GRGX;;;WD)", nullptr},
      {"everyone may write", L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1301bf;;;WD)", "S-1-1-0 may change"},
      {"users may add files", L"O:BAD:P(A;OICI;FA;;;BA)(A;;0x2;;;BU)", "S-1-5-32-545 may change"},
      {"users' new files would be theirs to write", L"O:BAD:P(A;OICI;FA;;;BA)(A;OIIO;FW;;;BU)",
       "S-1-5-32-545 may change"},
      {"authenticated users may change the rights", L"O:BAD:P(A;OICI;FA;;;BA)(A;;WD;;;AU)", "S-1-5-11 may change"},
      {"the user may delete it", L"O:BAD:P(A;OICI;FA;;;BA)(A;;SD;;;" + user + L")", "S-1-5-21-1-2-3-1001 may change"},
      {"creator owner on the folder itself", L"O:BAD:P(A;OICI;FA;;;BA)(A;;GA;;;CO)", "S-1-3-0 may change"},
      {"owned by the user, whose unelevated programs may change its rights", L"O:" + user + L"D:P(A;OICI;FA;;;BA)",
       "it is owned by S-1-5-21-1-2-3-1001"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_TRUE(
        ::ConvertStringSecurityDescriptorToSecurityDescriptorW(c.rights.c_str(), SDDL_REVISION_1, &descriptor, nullptr))
        << last_error_text();
    const Status checked = check_admin_only_rights(descriptor);
    if (c.refusal == nullptr) {
      EXPECT_TRUE(checked) << checked.error();
    } else {
      ASSERT_FALSE(checked);
      EXPECT_NE(checked.error().find(c.refusal), std::string::npos) << checked.error();
    }
    ::LocalFree(descriptor);
  }
  // No access list at all lets everyone do everything.
  SECURITY_DESCRIPTOR open{};
  PSID administrators = nullptr;
  ASSERT_TRUE(::ConvertStringSidToSidW(L"BA", &administrators));
  ASSERT_TRUE(::InitializeSecurityDescriptor(&open, SECURITY_DESCRIPTOR_REVISION));
  ASSERT_TRUE(::SetSecurityDescriptorOwner(&open, administrators, FALSE));
  ASSERT_TRUE(::SetSecurityDescriptorDacl(&open, TRUE, nullptr, FALSE));
  const Status checked = check_admin_only_rights(&open);
  ::LocalFree(administrators);
  ASSERT_FALSE(checked);
  EXPECT_NE(checked.error().find("no access list"), std::string::npos) << checked.error();
}

TEST_F(ProgramCopyTest, RefusesAFolderEveryoneMayWrite) {
  fs::create_directory(folder_);
  ASSERT_TRUE(set_rights(folder_, L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1301bf;;;WD)"));
  auto made = copy_.update();
  ASSERT_FALSE(made);
  EXPECT_NE(made.error().find("is not for administrators alone: S-1-1-0 may change it"), std::string::npos)
      << made.error();
  EXPECT_TRUE(fs::is_empty(folder_)) << "nothing is written into it";
}

TEST_F(ProgramCopyTest, RefusesAReparsePointInThePlaceOfTheFolder) {
  const fs::path elsewhere = root_.path() / L"elsewhere";
  fs::create_directory(elsewhere);
  ::CreateSymbolicLinkW(folder_.c_str(), elsewhere.c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY);
  const DWORD attributes = ::GetFileAttributesW(folder_.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    GTEST_SKIP() << "this system makes no directory links";
  }
  auto made = copy_.update();
  ASSERT_FALSE(made);
  EXPECT_NE(made.error().find("is a reparse point"), std::string::npos) << made.error();
  EXPECT_TRUE(fs::is_empty(elsewhere));
  EXPECT_FALSE(copy_.remove()) << "nor is what it leads to removed";
}

TEST_F(ProgramCopyTest, RemoveTakesTheCopyAndItsFolder) {
  auto nothing = copy_.remove();
  ASSERT_TRUE(nothing) << nothing.error();
  EXPECT_EQ(nothing.value(), ProgramCopy::Removal::Done) << "nothing there is fine";

  ASSERT_TRUE(copy_.update());
  put_file(folder_ / L"morrowdesk-installer.old-3.exe", "left aside by an earlier update");
  auto removed = copy_.remove();
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_EQ(removed.value(), ProgramCopy::Removal::Done);
  EXPECT_FALSE(fs::exists(folder_));
  EXPECT_TRUE(fs::exists(root_.path())) << "Program Files stays";
}

// Uninstalling from the copy itself, or while it runs in another session.
TEST_F(ProgramCopyTest, ARunningCopyIsRemovedAtTheNextRestart) {
  fs::create_directory(folder_);
  RunningCopy running(target_);
  ASSERT_TRUE(running.running());
  auto removed = copy_.remove();
  running.stop();
  ASSERT_TRUE(removed) << removed.error();
  if (removed.value() == ProgramCopy::Removal::Done) {
    EXPECT_FALSE(fs::exists(folder_));
    GTEST_SKIP() << "this system deleted the running program at once";
  }
  EXPECT_FALSE(fs::exists(target_)) << "the name is free for a new installation before the restart";
  const fs::path aside = folder_ / L"morrowdesk-installer.old-1.exe";
  EXPECT_EQ(names_in(folder_), std::set<std::wstring>{aside.filename().wstring()});
  const auto later = deleted_at_restart();
  EXPECT_TRUE(later.contains(aside.wstring()));
  EXPECT_TRUE(later.contains(folder_.wstring()));
}

TEST(ProgramCopy, LivesUnderProgramFiles) {
  const auto program_files = known_folder_path(FOLDERID_ProgramFiles);
  ASSERT_TRUE(program_files);
  auto path = ProgramCopy().path();
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(path.value(), *program_files + L"\\Morrowdesk\\morrowdesk-installer.exe");
}

}  // namespace
}  // namespace md::win32
