#include "platform/win32/win32_files.hpp"

#include <windows.h>

#include <filesystem>
#include <set>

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
  EXPECT_TRUE(first->write("a2\n"));
  EXPECT_EQ(files.read_all(path), "a1\nb1\na2\n");
}

TEST(Win32Files, BytesAreWrittenUnchanged) {
  TempFolder folder;
  const std::string path = folder.file("bytes.bin");
  std::string bytes;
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

  HANDLE other = ::CreateFileW(wide(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_NE(other, INVALID_HANDLE_VALUE) << ::GetLastError();
  if (other != INVALID_HANDLE_VALUE) ::CloseHandle(other);

  EXPECT_TRUE(::DeleteFileW(wide(path).c_str())) << ::GetLastError();
  file.reset();
  EXPECT_EQ(files.read_all(path), std::nullopt);
}

TEST(Win32Files, FailuresAreNullAndAbsent) {
  TempFolder folder;
  Win32FileSystem files;
  EXPECT_EQ(files.open_append(folder.file("missing-folder\\x.log")), nullptr);
  EXPECT_EQ(files.open_append(""), nullptr);
  EXPECT_EQ(files.read_all(folder.file("missing.log")), std::nullopt);
  EXPECT_EQ(files.read_all(testing::utf8_path(folder.path())), std::nullopt) << "a folder is not a file";
}

TEST(Win32Files, ReadAllOfEmptyFile) {
  TempFolder folder;
  const std::string path = folder.file("empty.log");
  Win32FileSystem files;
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
  const std::vector<Case> cases = {
      {"", system_error_text(ERROR_INVALID_NAME)},
      {std::string("a\0b", 3), system_error_text(ERROR_INVALID_NAME)},
      {"bad\xff", system_error_text(ERROR_NO_UNICODE_TRANSLATION)},
  };
  for (const Case& c : cases) {
    const auto created = files.create_directories(c.path);
    ASSERT_FALSE(created);
    EXPECT_NE(created.error().find(c.reason), std::string::npos) << created.error();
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
  ASSERT_TRUE(files.write_file(path, ""));
  EXPECT_EQ(files.read_all(path), std::string());

  EXPECT_EQ(files.read_all(neighbour), "untouched");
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
  const auto written = files.write_file(path, "new");
  ::CloseHandle(holder);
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
    EXPECT_TRUE(written.error().starts_with("could not write \"" + utf8::decode_lossy(c.path) + "\": "))
        << c.label << ": " << written.error();
    EXPECT_NE(written.error().find(c.reason), std::string::npos) << c.label << ": " << written.error();
  }
  EXPECT_TRUE(names_in(folder.path()).empty());
}

}  // namespace
}  // namespace md::win32
