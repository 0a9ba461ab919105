/*
 * Exercises the file system port on real files, both directly and through InstallLog. Handles from
 * open_append write bytes that read_all or a plain read must see at once, and separate handles on
 * one path must add to the file rather than replace its content. Failures are expected as values:
 * a null handle from open_append and nullopt from read_all.
 */
#include "platform/posix/posix_files.hpp"

#include <chrono>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "posix/temp_dir.hpp"

#include "core/context/install_log.hpp"
#include "support/fake_ports.hpp"

namespace md::posix {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_file;

TEST(PosixFileSystem, AppendCreatesAndEveryWriteIsInTheFileAtOnce) {
  TempDir dir;
  PosixFileSystem files;
  const std::string path = (dir / "a.log").string();
  auto file = files.open_append(path);
  ASSERT_NE(file, nullptr);
  // Opening alone creates the file, before anything is written.
  EXPECT_EQ(read_file(path), "");
  ASSERT_TRUE(file->write("one\n"));
  EXPECT_EQ(files.read_all(path), "one\n");  // read while the writer keeps it open
  // The explicit length keeps the leading NUL, at which a plain literal would end. Four bytes from
  // the first write and five from this one give the nine expected below.
  ASSERT_TRUE(file->write(std::string("\0two\n", 5)));
  EXPECT_EQ(files.read_all(path), std::string("one\n\0two\n", 9));
}

TEST(PosixFileSystem, SecondRunAppendsAfterTheFirst) {
  TempDir dir;
  PosixFileSystem files;
  test::FakeClock clock;
  const std::string path = (dir / "morrowdesk_install.log").string();
  {
    InstallLog first_run(files, clock, path, {});
    first_run.open();
    first_run.append("first run");
  }
  InstallLog second_run(files, clock, path, {});
  second_run.open();
  // The clock moves after open but before append, so the expected stamp shows that time is taken
  // when a line is written.
  clock.set_unix_seconds(1700000060);
  second_run.append("second run");
  EXPECT_EQ(read_file(path), "[1700000000] first run\n[1700000060] second run\n");
}

TEST(PosixFileSystem, TwoOpenHandlesNeverOverwriteEachOther) {
  TempDir dir;
  PosixFileSystem files;
  const std::string path = (dir / "shared.log").string();
  auto a = files.open_append(path);
  auto b = files.open_append(path);
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(a->write("a1\n"));
  ASSERT_TRUE(b->write("b1\n"));
  // After its first write a stands at offset 3, where b has since written. Writing there would
  // destroy "b1", so a2 must go to the current end.
  ASSERT_TRUE(a->write("a2\n"));
  EXPECT_EQ(read_file(path), "a1\nb1\na2\n");
}

TEST(PosixFileSystem, OpenFailsInAMissingOrUnusableDirectory) {
  TempDir dir;
  PosixFileSystem files;
  EXPECT_EQ(files.open_append((dir / "missing" / "x.log").string()), nullptr);
  // A regular file as the parent, and below it a directory at the path itself, fail for other
  // reasons than a missing folder but give the same null handle.
  write_file(dir / "file", "x");
  EXPECT_EQ(files.open_append((dir / "file" / "x.log").string()), nullptr);
  fs::create_directories(dir / "folder.log");
  EXPECT_EQ(files.open_append((dir / "folder.log").string()), nullptr);
}

TEST(PosixFileSystem, ReadAllIsExactOrAbsent) {
  TempDir dir;
  PosixFileSystem files;
  // The literal is split so that the hex escape \xBF does not take the following a as another
  // digit. The length, 3 + 5 = 8, keeps the NUL in the middle.
  const std::string bytes(
      "\xEF\xBB\xBF"
      "a\r\n\0\xFF",
      8);
  write_file(dir / "b", bytes);
  EXPECT_EQ(files.read_all((dir / "b").string()), bytes);
  EXPECT_EQ(files.read_all((dir / "missing").string()), std::nullopt);
  EXPECT_EQ(files.read_all(dir.path().string()), std::nullopt) << "a directory cannot be read as a file";
}

TEST(InstallLogOnDisk, UnwritableTemporaryDirectoryMeansNoFileAndNoDiagnostic) {
  TempDir dir;
  write_file(dir / "tmp", "a file where the temporary directory should be");
  PosixFileSystem files;
  test::FakeClock clock;
  int diagnostics = 0;
  InstallLog log(files, clock, (dir / "tmp" / "morrowdesk_install.log").string(),
                 [&](std::string_view) { ++diagnostics; });
  log.open();
  log.append("lost");
  // The log could not be opened, yet neither open nor append may call the diagnostic callback.
  EXPECT_EQ(diagnostics, 0);
  EXPECT_EQ(read_file(dir / "tmp"), "a file where the temporary directory should be");
}

}  // namespace
}  // namespace md::posix
