/*
 * Runs Win32FileSystem against real files in a temporary folder: appending to a log, reading whole
 * files, making folders and replacing a file's content. Most tests act through the class and then
 * look at the result through read_all, a folder listing or a direct Windows call. Refusals are
 * checked from both sides: the call fails, and the file that could have been harmed still has its
 * old content. Where open_append refuses a file because of links, the reason arrives through the
 * report function given to the constructor, as open_append itself only returns null.
 */
#include "platform/win32/win32_files.hpp"

#include <windows.h>
#include <winioctl.h>

#include <cstring>
#include <filesystem>
#include <iostream>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "win32/win32_test_support.hpp"

#include "core/text/utf8.hpp"
#include "platform/win32/win32_text.hpp"

namespace md::win32 {
namespace {

using testing::is_folder;
using testing::TempFolder;
using testing::wide;

TEST(Win32Files, AppendCreatesThenKeepsAppending) {
  TempFolder folder;
  const std::string path = folder.file("morrowdesk_install.log");
  Win32FileSystem files;
  {
    // The inner scope ends the first writer before the second opens, so the second block meets an
    // existing file, as a later run would, and must not truncate it.
    auto file = files.open_append(path);
    ASSERT_NE(file, nullptr);
    EXPECT_TRUE(file->write("[1] first\n"));
  }
  {
    auto file = files.open_append(path);
    ASSERT_NE(file, nullptr);
    EXPECT_TRUE(file->write("[2] second\n"));
  }
  EXPECT_EQ(files.read_all(path), "[1] first\n[2] second\n");
}

TEST(Win32Files, TwoWritersBothAppendAtTheEnd) {
  TempFolder folder;
  const std::string path = folder.file("shared.log");
  Win32FileSystem files;
  auto first = files.open_append(path);
  auto second = files.open_append(path);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_TRUE(first->write("a1\n"));
  EXPECT_TRUE(second->write("b1\n"));
  // This write shows that the end is looked up for each write. With a position kept per writer,
  // `first` would still stand at offset 3, just after "a1\n", and would overwrite "b1\n".
  EXPECT_TRUE(first->write("a2\n"));
  EXPECT_EQ(files.read_all(path), "a1\nb1\na2\n");
}

TEST(Win32Files, BytesAreWrittenUnchanged) {
  TempFolder folder;
  const std::string path = folder.file("bytes.bin");
  std::string bytes;
  // All 256 byte values include NUL, CR, LF and 0x1A. A text mode stream would turn the single LF
  // into two bytes, and code that treats the data as a C string would stop at the first byte.
  for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(i));
  Win32FileSystem files;
  auto file = files.open_append(path);
  ASSERT_NE(file, nullptr);
  EXPECT_TRUE(file->write(bytes));
  EXPECT_TRUE(file->write(""));
  EXPECT_EQ(files.read_all(path), bytes);
}

// While the installer holds the log open, others read it, write to it and may delete it.
TEST(Win32Files, OpenFileIsSharedForReadWriteAndDelete) {
  TempFolder folder;
  const std::string path = folder.file("open.log");
  Win32FileSystem files;
  auto file = files.open_append(path);
  ASSERT_NE(file, nullptr);
  ASSERT_TRUE(file->write("line\n"));
  EXPECT_EQ(files.read_all(path), "line\n");

  // Windows checks sharing both ways: the log's handle must allow this read and write access, and
  // this call must in turn allow the write access the log's handle already has, hence
  // FILE_SHARE_WRITE.
  HANDLE other = ::CreateFileW(wide(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_NE(other, INVALID_HANDLE_VALUE) << ::GetLastError();
  if (other != INVALID_HANDLE_VALUE) ::CloseHandle(other);

  // Deleting succeeds only if the open handle shares delete access. The name may stay until the
  // last handle is closed, so the writer is released before the file is looked for again.
  EXPECT_TRUE(::DeleteFileW(wide(path).c_str())) << ::GetLastError();
  file.reset();
  EXPECT_EQ(files.read_all(path), std::nullopt);
}

TEST(Win32Files, FailuresAreNullAndAbsent) {
  TempFolder folder;
  Win32FileSystem files;
  // Appending creates a missing file but not a missing folder.
  EXPECT_EQ(files.open_append(folder.file("missing-folder\\x.log")), nullptr);
  EXPECT_EQ(files.open_append(""), nullptr);
  EXPECT_EQ(files.read_all(folder.file("missing.log")), std::nullopt);
  EXPECT_EQ(files.read_all(testing::utf8_path(folder.path())), std::nullopt) << "a folder is not a file";
}

// What the file system reports, line by line.
struct FileReports {
  std::vector<std::string> lines;
  // The returned function holds a pointer to this object, so the FileReports must stay in place
  // and outlive the file system that reports to it; the tests declare it first for that reason.
  Win32FileSystem::Report sink() {
    return [this](const std::string& what) { lines.push_back(what); };
  }
};

TEST(Win32Files, AppendKeepsTheContentOfAPlainFile) {
  TempFolder folder;
  FileReports reports;
  Win32FileSystem files(reports.sink());
  const std::string path = folder.file("morrowdesk_install.log");
  ASSERT_TRUE(files.write_file(path, "[1] an earlier run\n"));
  auto file = files.open_append(path);
  ASSERT_NE(file, nullptr);
  EXPECT_TRUE(file->write("[2] this run\n"));
  EXPECT_EQ(files.read_all(path), "[1] an earlier run\n[2] this run\n");
  // Reports are for refusals; an ordinary existing file must not cause one.
  EXPECT_TRUE(reports.lines.empty());
}

// The log lives in the user's temporary folder: an unelevated process of the user could put
// another name of some other file there, which this elevated program would then write to.
TEST(Win32Files, AppendRefusesAFileWithAnotherName) {
  TempFolder folder;
  FileReports reports;
  Win32FileSystem files(reports.sink());
  const std::string other = folder.file("other.txt");
  ASSERT_TRUE(files.write_file(other, "not the log's\n"));
  const std::string log = folder.file("morrowdesk_install.log");
  // A hard link is a second equal name for the same file, with no reparse point to notice. What
  // gives it away is the file's link count, here 2, which the message is expected to state.
  ASSERT_TRUE(::CreateHardLinkW(wide(log).c_str(), wide(other).c_str(), nullptr)) << ::GetLastError();

  EXPECT_EQ(files.open_append(log), nullptr);
  EXPECT_EQ(files.read_all(other), "not the log's\n");
  ASSERT_EQ(reports.lines.size(), 1U);
  EXPECT_NE(reports.lines[0].find(log), std::string::npos) << reports.lines[0];
  EXPECT_NE(reports.lines[0].find("2 names (hard links)"), std::string::npos) << reports.lines[0];
}

// A junction from `link` to the folder `target` (a mount point reparse point), made as
// Windows' own tools make one; false where the system cannot.
bool make_junction(const std::filesystem::path& link, const std::filesystem::path& target) {
  if (!::CreateDirectoryW(link.c_str(), nullptr)) return false;
  // Backup semantics are needed to open a folder at all; the reparse flag opens the folder itself
  // instead of anything it leads to.
  UniqueHandle folder(::CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!folder.valid()) return false;
  // The substitute name is what the system follows and needs the NT form with its prefix; the
  // printed name is only for display.
  const std::wstring substitute = L"\\??\\" + target.wstring();
  const std::wstring printed = target.wstring();
  // REPARSE_DATA_BUFFER's mount point form: tag, data length, reserved, then the offsets and
  // lengths (in bytes) of both names and the names themselves, each ended by a NUL.
  const std::size_t names = (substitute.size() + 1 + printed.size() + 1) * sizeof(wchar_t);
  // Eight bytes of header, eight of offsets and lengths, then the names. For the target C:\t the
  // substitute has 8 characters and the printed name 4, so the names take (8+1+4+1)*2 = 28 bytes
  // and the buffer 44. Filling with zeros provides the reserved field and both NULs.
  std::vector<BYTE> buffer(8 + 8 + names, 0);
  // Copies 16 bits to a byte offset; a value above 65535 would be cut, so the names must stay
  // short of that.
  auto put16 = [&](std::size_t at, std::size_t value) {
    const auto word = static_cast<WORD>(value);
    std::memcpy(buffer.data() + at, &word, sizeof(word));
  };
  const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
  std::memcpy(buffer.data(), &tag, sizeof(tag));
  // The data length leaves out the eight header bytes: 36 of the 44 in the example above.
  put16(4, 8 + names);
  put16(8, 0);
  put16(10, substitute.size() * sizeof(wchar_t));
  // The printed name starts after the substitute and its NUL. Offsets count from the start of the
  // names, so 18 in the example, which is byte 34 of the buffer. The lengths leave the NULs out:
  // 16 and 8.
  put16(12, (substitute.size() + 1) * sizeof(wchar_t));
  put16(14, printed.size() * sizeof(wchar_t));
  std::memcpy(buffer.data() + 16, substitute.c_str(), substitute.size() * sizeof(wchar_t));
  std::memcpy(buffer.data() + 16 + (substitute.size() + 1) * sizeof(wchar_t), printed.c_str(),
              printed.size() * sizeof(wchar_t));
  DWORD returned = 0;
  return ::DeviceIoControl(folder.get(), FSCTL_SET_REPARSE_POINT, buffer.data(), static_cast<DWORD>(buffer.size()),
                           nullptr, 0, &returned, nullptr) != FALSE;
}

// The attributes are those of the link itself, not of its target. INVALID_FILE_ATTRIBUTES has
// every bit set, so it must be ruled out first, or a missing path would pass for a reparse point.
bool is_reparse_point(const std::filesystem::path& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// No link on the log's path is followed: a symbolic link or junction in place of a folder,
// or a symbolic link in place of the file. Each kind is tried where the system can make it;
// symbolic links need Developer Mode or administrator rights on Windows.
TEST(Win32Files, AppendFollowsNoLinkOnItsPath) {
  TempFolder folder;
  const std::filesystem::path elsewhere = folder.path() / "elsewhere";
  ASSERT_TRUE(::CreateDirectoryW(elsewhere.c_str(), nullptr)) << ::GetLastError();
  // Every link below leads to this file or its folder, so an append that followed one would change
  // this content.
  const std::filesystem::path aimed_at = elsewhere / "morrowdesk_install.log";
  Win32FileSystem plain;
  ASSERT_TRUE(plain.write_file(testing::utf8_path(aimed_at), "not the log's\n"));

  constexpr DWORD kUnprivileged = 0x2;  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
  struct Case {
    const char* label;
    std::filesystem::path link;  // made by `make`, then checked to be a reparse point
    // A plain function pointer takes both make_junction and the lambdas, as long as those capture
    // nothing.
    bool (*make)(const std::filesystem::path& link, const std::filesystem::path& target);
    std::filesystem::path target;
    std::filesystem::path log;  // the path handed to open_append
  };
  // The first two cases put the link in the middle of the log's path, the third at its end. Each
  // link has its own name, so all of them can exist side by side in one folder.
  const std::vector<Case> cases = {
      {"a symbolic link to a folder", folder.path() / "folder-link",
       [](const std::filesystem::path& link, const std::filesystem::path& target) {
         return ::CreateSymbolicLinkW(link.c_str(), target.c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY | kUnprivileged) !=
                FALSE;
       },
       elsewhere, folder.path() / "folder-link" / "morrowdesk_install.log"},
      {"a junction", folder.path() / "junction", make_junction, elsewhere,
       folder.path() / "junction" / "morrowdesk_install.log"},
      {"a symbolic link as the file", folder.path() / "morrowdesk_install.log",
       [](const std::filesystem::path& link, const std::filesystem::path& target) {
         return ::CreateSymbolicLinkW(link.c_str(), target.c_str(), kUnprivileged) != FALSE;
       },
       aimed_at, folder.path() / "morrowdesk_install.log"},
  };
  std::string not_made;
  int tried = 0;
  for (const Case& c : cases) {
    const bool made = c.make(c.link, c.target);
    // A success result alone is not enough. Without a real link there would be nothing to refuse,
    // and the expectations below would fail for the wrong reason.
    if (!made || !is_reparse_point(c.link)) {
      not_made += std::string(not_made.empty() ? "" : "; ") + c.label + (made ? " (reported made, but is none)" : "");
      continue;
    }
    ++tried;
    FileReports reports;
    Win32FileSystem files(reports.sink());
    EXPECT_EQ(files.open_append(testing::utf8_path(c.log)), nullptr) << c.label;
    EXPECT_EQ(files.read_all(testing::utf8_path(aimed_at)), "not the log's\n") << c.label;
    // One refusal gives exactly one line; the assertion also guards the access to the first
    // element.
    ASSERT_EQ(reports.lines.size(), 1U) << c.label;
    EXPECT_NE(reports.lines[0].find("a link, junction or mount point is on its path"), std::string::npos)
        << c.label << ": " << reports.lines[0];
  }
  // Skips only if no kind of link could be made. With at least one tried the test counts, and the
  // kinds left out are printed.
  if (tried == 0) {
    GTEST_SKIP() << "this system makes no reparse points, so there is no link to refuse: " << not_made
                 << " (Wine: CreateSymbolicLinkW reports success and makes nothing, FSCTL_SET_REPARSE_POINT is "
                    "not supported)";
  }
  if (!not_made.empty()) std::cout << "not made here: " << not_made << "\n";
}

TEST(Win32Files, ReadAllOfEmptyFile) {
  TempFolder folder;
  const std::string path = folder.file("empty.log");
  Win32FileSystem files;
  // The writer is a temporary that is gone at the end of this statement, so the file is created,
  // never written to and closed before it is read.
  ASSERT_NE(files.open_append(path), nullptr);
  EXPECT_EQ(files.read_all(path), std::string());
}

// The names in a folder, to see that nothing (a temporary file, say) was left behind.
std::set<std::string> names_in(const std::filesystem::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.insert(testing::utf8_path(entry.path().filename()));
  }
  return names;
}

TEST(Win32Files, CreateDirectoriesMakesEveryMissingLevel) {
  TempFolder folder;
  Win32FileSystem files;
  struct Case {
    const char* label;
    std::string path;
  };
  // Both separators are accepted, also mixed. Dots are resolved before anything is made:
  // g\..\h\.\i becomes h\i, so no folder g appears, which is checked after the loop.
  const std::vector<Case> cases = {
      {"nested", folder.file("a\\b\\c")},
      {"slashes and a trailing separator", folder.file("d/e\\f/")},
      {"dots resolved", folder.file("g\\..\\h\\.\\i")},
      {"unicode names", folder.file("\xe4\xb8\xad\\\xe6\x96\x87")},
      {"existing", testing::utf8_path(folder.path())},
  };
  for (const Case& c : cases) {
    const auto created = files.create_directories(c.path);
    ASSERT_TRUE(created) << c.label << ": " << created.error();
    EXPECT_TRUE(is_folder(c.path)) << c.label;
    // Once more: an existing folder is fine.
    EXPECT_TRUE(files.create_directories(c.path)) << c.label;
  }
  EXPECT_FALSE(is_folder(folder.file("g"))) << "a folder named only to be left with \"..\" is not made";
}

TEST(Win32Files, CreateDirectoriesThroughAFileFailsNamingThePath) {
  TempFolder folder;
  Win32FileSystem files;
  const std::string file = folder.file("plain.txt");
  ASSERT_TRUE(files.write_file(file, "x"));
  // The file stands in the way once as the last part of the path and once as a parent. Both errors
  // must quote the path that was asked for.
  for (const std::string& path : {file, file + "\\below"}) {
    const auto created = files.create_directories(path);
    ASSERT_FALSE(created) << path;
    EXPECT_NE(created.error().find(path), std::string::npos) << created.error();
    EXPECT_NE(created.error().find("not a folder"), std::string::npos) << created.error();
  }
  EXPECT_EQ(files.read_all(file), "x");
}

TEST(Win32Files, CreateDirectoriesRefusesTextsThatAreNoPath) {
  Win32FileSystem files;
  struct Case {
    std::string path;
    std::string reason;
  };
  // The explicit length keeps the NUL inside the second text. Cut at the NUL it would be the
  // relative path "a", and a folder of that name would be made in the current directory.
  const std::vector<Case> cases = {
      {"", system_error_text(ERROR_INVALID_NAME)},
      {std::string("a\0b", 3), system_error_text(ERROR_INVALID_NAME)},
      {"bad\xff", system_error_text(ERROR_NO_UNICODE_TRANSLATION)},
  };
  for (const Case& c : cases) {
    const auto created = files.create_directories(c.path);
    ASSERT_FALSE(created);
    EXPECT_NE(created.error().find(c.reason), std::string::npos) << created.error();
    // The last input is itself not valid UTF-8, so a message that copied its bytes unchanged would
    // fail here.
    EXPECT_TRUE(utf8::is_valid(created.error())) << "the message can travel to the page";
  }
}

TEST(Win32Files, WriteFileCreatesAndReplacesWholeContent) {
  TempFolder folder;
  Win32FileSystem files;
  const std::string path = folder.file("device_id");
  const std::string neighbour = folder.file("other.txt");
  ASSERT_TRUE(files.write_file(neighbour, "untouched"));

  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(i));
  ASSERT_TRUE(files.write_file(path, "a long first content that is longer than the second"));
  ASSERT_TRUE(files.write_file(path, bytes));
  EXPECT_EQ(files.read_all(path), bytes);
  // Going from 256 bytes to none shows that a shorter content leaves no tail of the older one, and
  // that the file stays, empty, instead of being removed.
  ASSERT_TRUE(files.write_file(path, ""));
  EXPECT_EQ(files.read_all(path), std::string());

  EXPECT_EQ(files.read_all(neighbour), "untouched");
  // Exactly these two names: three writes to the same path left no helper file beside it.
  EXPECT_EQ(names_in(folder.path()), (std::set<std::string>{"device_id", "other.txt"}));
  // The file that took the target's name is an ordinary one, not a temporary file.
  const DWORD attributes = ::GetFileAttributesW(wide(path).c_str());
  ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(attributes & (FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_DIRECTORY), 0U);
}

// Whatever stops the write, the file keeps its old content and no temporary file stays.
TEST(Win32Files, WriteFileFailureKeepsTheOldFile) {
  TempFolder folder;
  Win32FileSystem files;
  const std::string path = folder.file("device_id");
  ASSERT_TRUE(files.write_file(path, "old"));

  // Open elsewhere without the right to delete or rename it.
  HANDLE holder = ::CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  // The holder shares writing but not deleting, so writing into the file in place would have
  // worked. That this call fails shows that the content is replaced by putting a new file under
  // the name.
  const auto written = files.write_file(path, "new");
  ::CloseHandle(holder);
  // The holder is closed before this assertion, since a failed ASSERT leaves the test at once and
  // would keep the file locked while the folder is cleaned up.
  ASSERT_FALSE(written);
  EXPECT_NE(written.error().find(path), std::string::npos) << written.error();
  EXPECT_EQ(files.read_all(path), "old");
  EXPECT_EQ(names_in(folder.path()), (std::set<std::string>{"device_id"}));
}

TEST(Win32Files, WriteFileWhereNoFileCanBeFails) {
  TempFolder folder;
  Win32FileSystem files;
  struct Case {
    const char* label;
    std::string path;
    std::string reason;  // part of the message
  };
  const std::vector<Case> cases = {
      {"missing folder", folder.file("missing\\device_id"), system_error_text(ERROR_PATH_NOT_FOUND)},
      {"a folder", testing::utf8_path(folder.path()), ""},
      {"ends with a separator", folder.file("name\\"), ""},
      {"not UTF-8", testing::utf8_path(folder.path()) + "\\bad\xff", system_error_text(ERROR_NO_UNICODE_TRANSLATION)},
      {"empty", "", system_error_text(ERROR_INVALID_NAME)},
  };
  for (const Case& c : cases) {
    const auto written = files.write_file(c.path, "x");
    ASSERT_FALSE(written) << c.label;
    // The message quotes the path through decode_lossy, so the comparison does the same; the raw
    // bytes of the "not UTF-8" case would not match the readable text.
    EXPECT_TRUE(written.error().starts_with("could not write \"" + utf8::decode_lossy(c.path) + "\": "))
        << c.label << ": " << written.error();
    EXPECT_NE(written.error().find(c.reason), std::string::npos) << c.label << ": " << written.error();
  }
  // None of the failed writes may leave anything: no file called "name", no "missing" folder and
  // no temporary file.
  EXPECT_TRUE(names_in(folder.path()).empty());
}

}  // namespace
}  // namespace md::win32
