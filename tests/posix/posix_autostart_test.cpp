/*
 * Checks autostart against a real desktop entry file in a temporary config folder, which
 * XdgAutostart finds through XDG_CONFIG_HOME. The quoting tests are a round trip:
 * autostart_entry_text writes a program path, exec_line cuts out the Exec value, and
 * exec_arguments decodes it; exactly one argument equal to the path must come back. The decoder
 * throws on malformed text, so a bad entry fails the test rather than being compared half read.
 */
#include "platform/posix/posix_autostart.hpp"

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "posix/temp_dir.hpp"

namespace md::posix {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::ScopedEnv;
using test::TempDir;
using test::write_file;
using testing::ElementsAre;

// Reads the Exec value the way a desktop session does: the string escapes first, then
// the quoting of arguments, then "%%" as a literal per cent sign. Any other field code
// ("%f", "%u", ...) would be expanded by the session, so it is reported as an error.
std::vector<std::string> exec_arguments(const std::string& value) {
  // This pass has to finish before quotes are looked at, because both layers use the backslash.
  // One literal backslash inside quotes is four in the file: this pass makes them two, and the
  // quoting pass makes them one.
  std::string unescaped;
  for (std::size_t i = 0; i < value.size(); ++i) {
    // A backslash that ends the value has nothing to escape and is kept as it is.
    if (value[i] != '\\' || i + 1 == value.size()) {
      unescaped.push_back(value[i]);
      continue;
    }
    const char next = value[++i];
    switch (next) {
      case 's':
        unescaped.push_back(' ');
        break;
      case 'n':
        unescaped.push_back('\n');
        break;
      case 't':
        unescaped.push_back('\t');
        break;
      case 'r':
        unescaped.push_back('\r');
        break;
      case '\\':
        unescaped.push_back('\\');
        break;
      default:
        // An unknown escape keeps its backslash, so \" or \$ reaches the quoting pass intact and
        // is judged there.
        unescaped.push_back('\\');
        unescaped.push_back(next);
    }
  }
  std::vector<std::string> args;
  std::size_t i = 0;
  while (i < unescaped.size()) {
    while (i < unescaped.size() && unescaped[i] == ' ') ++i;
    // Spaces at the end of the value must not add an empty argument. An empty pair of quotes still
    // gives one.
    if (i == unescaped.size()) break;
    std::string arg;
    if (unescaped[i] == '"') {
      for (++i; i < unescaped.size() && unescaped[i] != '"'; ++i) {
        // The escaped character is consumed here, so an escaped quote does not end the loop.
        if (unescaped[i] == '\\' && i + 1 < unescaped.size()) {
          const char next = unescaped[++i];
          if (next != '"' && next != '`' && next != '$' && next != '\\') throw std::runtime_error("bad escape");
        } else if (unescaped[i] == '`' || unescaped[i] == '$' || unescaped[i] == '"') {
          throw std::runtime_error("unescaped reserved character");
        }
        arg.push_back(unescaped[i]);
      }
      if (i == unescaped.size()) throw std::runtime_error("unterminated quote");
      // Steps over the closing quote. No space is demanded after it, so "a"b reads as two
      // arguments, a and b.
      ++i;
    } else {
      for (; i < unescaped.size() && unescaped[i] != ' '; ++i) arg.push_back(unescaped[i]);
    }
    std::string expanded;
    // Per cent signs are handled last, on the finished argument: 100%% becomes 100%, while a
    // single % throws, even as the last character.
    for (std::size_t k = 0; k < arg.size(); ++k) {
      if (arg[k] != '%') {
        expanded.push_back(arg[k]);
      } else if (k + 1 < arg.size() && arg[k + 1] == '%') {
        expanded.push_back('%');
        ++k;
      } else {
        throw std::runtime_error("field code in " + arg);
      }
    }
    args.push_back(expanded);
  }
  return args;
}

// The search includes the line break before Exec=, so a key that merely ends in those letters does
// not match. Those six characters are skipped by start + 6, and the next search begins at start +
// 1 to pass the break already found. If the entry has no final line break, end is npos and substr
// takes the rest of the text.
std::string exec_line(const std::string& entry) {
  const auto start = entry.find("\nExec=");
  if (start == std::string::npos) throw std::runtime_error("no Exec line");
  const auto end = entry.find('\n', start + 1);
  return entry.substr(start + 6, end - start - 6);
}

class XdgAutostartTest : public testing::Test {
 protected:
  TempDir dir;
  // Declared after dir, because the initialisers of this member and of entry read it.
  ScopedEnv config{"XDG_CONFIG_HOME", (dir / "config").string()};
  fs::path entry = dir / "config" / "autostart" / "com.morrowdesk.installer.desktop";
};

TEST_F(XdgAutostartTest, EntryLivesUnderTheConfigFolder) {
  ASSERT_TRUE(XdgAutostart::entry_path().ok());
  EXPECT_EQ(XdgAutostart::entry_path().value(), entry.string());
}

TEST_F(XdgAutostartTest, EntryFallsBackToHome) {
  // The fixture has already set XDG_CONFIG_HOME, so it must be overridden here or HOME would not
  // come into play.
  ScopedEnv no_config("XDG_CONFIG_HOME", std::nullopt);
  ScopedEnv home("HOME", (dir / "home").string());
  EXPECT_EQ(XdgAutostart::entry_path().value(),
            (dir / "home" / ".config" / "autostart" / "com.morrowdesk.installer.desktop").string());
}

TEST_F(XdgAutostartTest, EnableDisableAndQuery) {
  XdgAutostart autostart("/opt/morrowdesk/morrowdesk-installer");
  ASSERT_TRUE(autostart.is_enabled().ok());
  EXPECT_FALSE(autostart.is_enabled().value());
  ASSERT_TRUE(autostart.enable());
  EXPECT_TRUE(fs::is_regular_file(entry));
  EXPECT_TRUE(autostart.is_enabled().value());
  ASSERT_TRUE(autostart.enable());  // again: still one entry, no leftovers
  // Lists the whole folder, so a second entry or a leftover temporary file would fail the match.
  EXPECT_THAT(std::vector<fs::path>(fs::directory_iterator(entry.parent_path()), {}), ElementsAre(entry));
  ASSERT_TRUE(autostart.disable());
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_FALSE(autostart.is_enabled().value());
  EXPECT_TRUE(autostart.disable()) << "disabling twice is no error";
}

TEST_F(XdgAutostartTest, TheRunningProgramIsWhatStartsAndUninstallingRemovesTheEntry) {
  XdgAutostart autostart("/home/me/Downloads/morrowdesk-installer");
  auto program = autostart.launch_program();
  ASSERT_TRUE(program) << program.error();
  EXPECT_EQ(program.value(), "/home/me/Downloads/morrowdesk-installer");
  // Checks the folder and not just the entry, since a query that only prepared the folder would
  // also be a side effect.
  EXPECT_FALSE(fs::exists(entry.parent_path())) << "asking for the program makes nothing";
  ASSERT_TRUE(autostart.enable());
  ASSERT_TRUE(autostart.remove_registration());
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_FALSE(autostart.is_enabled().value());
  EXPECT_TRUE(autostart.remove_registration()) << "nothing left to remove is fine";
}

TEST_F(XdgAutostartTest, EntryFileEnablesWhateverItHolds) {
  // An empty file is enough: is_enabled depends on the entry being there, not on its text.
  write_file(entry, "");
  XdgAutostart autostart("/x");
  EXPECT_TRUE(autostart.is_enabled().value());
}

TEST_F(XdgAutostartTest, EnableFailsWhenTheFolderCannotBeMade) {
  write_file(dir / "config" / "autostart", "a file where the folder should be");
  XdgAutostart autostart("/x");
  EXPECT_FALSE(autostart.enable());
}

TEST_F(XdgAutostartTest, EntryIsADesktopApplication) {
  XdgAutostart autostart("/opt/morrowdesk/morrowdesk-installer");
  ASSERT_TRUE(autostart.enable());
  const std::string text = read_file(entry);
  EXPECT_TRUE(text.starts_with("[Desktop Entry]\n")) << text;
  EXPECT_NE(text.find("\nType=Application\n"), std::string::npos) << text;
  EXPECT_EQ(exec_arguments(exec_line(text)), std::vector<std::string>{"/opt/morrowdesk/morrowdesk-installer"});
}

class ExecQuoting : public testing::TestWithParam<std::string> {};

TEST_P(ExecQuoting, TheSessionStartsExactlyThisProgramWithoutArguments) {
  EXPECT_EQ(exec_arguments(exec_line(autostart_entry_text(GetParam()))), std::vector<std::string>{GetParam()});
}

// The paths hold characters special to one of the layers: spaces, quotes, $, backquotes,
// backslashes and per cent signs. In "/opt/%f %u %%/x" each % must be written twice, so %f is
// stored as %%f; otherwise the decoder would report a field code.
INSTANTIATE_TEST_SUITE_P(Paths, ExecQuoting,
                         testing::Values("/usr/bin/morrowdesk-installer", "/home/me/My Apps/morrowdesk installer",
                                         "/home/me/it's \"quoted\"/bin", "/home/$USER/${HOME}/`id`/x",
                                         "/back\\slash\\\\double", "/opt/100%/mor%drowdesk", "/opt/%f %u %%/x",
                                         "/opt/墨桌/installer"));

}  // namespace
}  // namespace md::posix
