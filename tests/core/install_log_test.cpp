/*
 * Checks how install log lines are formatted, how they reach the file and what is lost when
 * opening or writing fails. The table cases call format_install_log_line directly; the fixture
 * drives an InstallLog over a memory file system, a settable clock and a list of diagnostics, so
 * whole file contents can be compared. Opening has to come first, since lines appended earlier are
 * dropped, and a failed open or write only loses lines. One case appends from eight threads at
 * once, and the last checks the path that an App picks.
 */
#include "core/context/install_log.hpp"

#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/util/paths.hpp"
#include "support/case_name.hpp"
#include "support/fake_ports.hpp"
#include "support/memory_files.hpp"
#include "support/test_app.hpp"

namespace md {
namespace {

using namespace std::chrono_literals;
using testing::ElementsAre;
using time_point = std::chrono::system_clock::time_point;

struct LineCase {
  const char* name;
  time_point now;
  std::string text;
  std::string expected;
};

void PrintTo(const LineCase& c, std::ostream* out) { *out << c.name; }

class InstallLogLine : public testing::TestWithParam<LineCase> {};

TEST_P(InstallLogLine, Format) {
  EXPECT_EQ(format_install_log_line(GetParam().now, GetParam().text), GetParam().expected);
}

// The stamp is in whole Unix seconds, cut and not rounded: 1700000000 s plus 999 ms still prints
// 1700000000. Times before 1970 are held at 0, even half a second before. The text passes through
// as it is, so one that already ends in a line feed gets a second.
INSTANTIATE_TEST_SUITE_P(
    Cases, InstallLogLine,
    testing::Values(LineCase{"epoch", time_point{}, "x", "[0] x\n"},
                    LineCase{"whole_seconds_only", time_point(1700000000s + 999ms), "x", "[1700000000] x\n"},
                    LineCase{"past_2038", time_point(4102444800s), "x", "[4102444800] x\n"},
                    LineCase{"before_1970_is_zero", time_point(-86400s), "x", "[0] x\n"},
                    LineCase{"half_a_second_before_1970_is_zero", time_point(-500ms), "x", "[0] x\n"},
                    LineCase{"empty_text", time_point(5s), "", "[5] \n"},
                    LineCase{"text_not_trimmed", time_point(5s), "  a  ", "[5]   a  \n"},
                    LineCase{"escape_sequence_unchanged", time_point(5s), "\x1B[31mred\x1B[0m",
                             "[5] \x1B[31mred\x1B[0m\n"},
                    LineCase{"embedded_line_feeds", time_point(5s), "one\ntwo\r\n", "[5] one\ntwo\r\n\n"}),
    test::CaseName());

class InstallLogFile : public testing::Test {
 protected:
  const std::string path = join_path("/fake/temp", kInstallLogFileName);
  test::MemoryFileSystem files;
  test::FakeClock clock;
  std::vector<std::string> diagnostics;
  // Declared last because members are built in declaration order and destroyed in reverse: the log
  // is built from files, clock and path, and its callback appends to diagnostics.
  InstallLog log{files, clock, path, [this](std::string_view line) { diagnostics.emplace_back(line); }};
};

TEST_F(InstallLogFile, OpenAnnouncesThePathAndEachAppendIsOneWrite) {
  log.open();
  EXPECT_THAT(diagnostics, ElementsAre("[morrowdesk] install log: " + path + "\n"));
  clock.set_unix_seconds(1700000001);
  log.append("first");
  clock.set_unix_seconds(-5);
  log.append("\x1B[1mbold");
  log.append("");
  // Three appends give three entries: stamp, text and line feed go out together in a single write,
  // even for an empty text.
  EXPECT_THAT(files.writes(path), ElementsAre("[1700000001] first\n", "[0] \x1B[1mbold\n", "[0] \n"));
  EXPECT_EQ(files.content(path), "[1700000001] first\n[0] \x1B[1mbold\n[0] \n");
}

TEST_F(InstallLogFile, ExistingContentIsKept) {
  files.put(path, "[1] earlier run\n");
  log.open();
  log.append("later run");
  EXPECT_EQ(files.content(path), "[1] earlier run\n[1700000000] later run\n");
}

TEST_F(InstallLogFile, LinesBeforeOpenAreLost) {
  log.append("too early");
  log.open();
  log.append("in time");
  EXPECT_EQ(files.content(path), "[1700000000] in time\n");
}

TEST_F(InstallLogFile, FailedOpenLeavesNoFileNoDiagnosticAndSkipsAppends) {
  files.fail_open = true;
  log.open();
  log.append("lost");
  EXPECT_FALSE(files.exists(path));
  EXPECT_TRUE(diagnostics.empty());
}

TEST_F(InstallLogFile, WriteErrorsAreIgnored) {
  log.open();
  files.fail_writes = true;
  log.append("dropped");
  // A failed write loses its own line and nothing else: the next append works without another
  // open().
  files.fail_writes = false;
  log.append("kept");
  EXPECT_EQ(files.content(path), "[1700000000] kept\n");
}

TEST_F(InstallLogFile, ConcurrentAppendsNeverMixInsideALine) {
  constexpr int kThreads = 8;
  constexpr int kLinesPerThread = 50;
  files.byte_by_byte = true;  // an unguarded writer would interleave visibly
  log.open();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < kLinesPerThread; ++i) {
        log.append("thread " + std::to_string(t) + " line " + std::to_string(i) + " " + std::string(20, 'x'));
      }
    });
  }
  for (auto& thread : threads) thread.join();

  EXPECT_EQ(files.max_concurrent_writes(), 1);
  // Each pair of thread and line number is unique, so a set can hold all 400 expected lines. The
  // found lines go into a multiset instead, where a line written twice would show up as an extra
  // entry.
  std::set<std::string> expected;
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kLinesPerThread; ++i) {
      expected.insert("[1700000000] thread " + std::to_string(t) + " line " + std::to_string(i) + " " +
                      std::string(20, 'x'));
    }
  }
  const std::string content = files.content(path);
  std::multiset<std::string> found;
  std::size_t start = 0;
  for (std::size_t end = content.find('\n'); end != std::string::npos; end = content.find('\n', start)) {
    found.insert(content.substr(start, end - start));
    start = end + 1;
  }
  // After the loop, start is one past the last line feed, which equals the size only if nothing
  // follows it.
  EXPECT_EQ(start, content.size()) << "the file ends inside a line";
  EXPECT_EQ(found, std::multiset<std::string>(expected.begin(), expected.end()));
}

TEST(InstallLogInApp, LivesInTheTemporaryDirectory) {
  test::TestApp t({.args = {}, .temp_dir = "/users/me/tmp"});
  EXPECT_EQ(t.app.install_log.path(), join_path("/users/me/tmp", "morrowdesk_install.log"));
  t.app.install_log.open();
  EXPECT_THAT(t.diagnostics(), ElementsAre("[morrowdesk] install log: " + t.app.install_log.path() + "\n"));
}

}  // namespace
}  // namespace md
