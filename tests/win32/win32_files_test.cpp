#include <gtest/gtest.h>

#include <windows.h>

#include "platform/win32/win32_files.hpp"
#include "win32/win32_test_support.hpp"

namespace md::win32 {
namespace {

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

}  // namespace
}  // namespace md::win32
