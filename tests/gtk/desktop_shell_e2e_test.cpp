// The real program with its desktop shell, under a virtual X server with a tray host and a
// private session bus, against the simulated environment. Everything is observed from
// outside: the install log, the sim's distribution, the X server's windows and pixels, the
// opener's record, exit codes.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "desktop_harness.hpp"
#include "program_posix/sim_fixture.hpp"

namespace md::test::desktop {
namespace {

namespace fs = std::filesystem;

const std::string kProgram = MORROWDESK_INSTALLER_PATH;
const std::string kArtifacts = std::string(MORROWDESK_ARTIFACTS_DIR) + "/gtk";
const std::string kFakeSessionManager = std::string(MORROWDESK_SOURCE_DIR) + "/tests/gtk/fake_session_manager.py";

constexpr int kScreenWidth = 1280;
constexpr int kScreenHeight = 800;
// A cold start of WebKit on a busy machine takes seconds; these only bound a hang.
constexpr auto kStartBound = seconds(90);
constexpr auto kStepBound = seconds(60);

// The page's primary button colour (#6366f1).
constexpr int kIndigo[3] = {0x63, 0x66, 0xf1};

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class DesktopShell : public ::testing::Test {
 protected:
  void start_environment(SimOptions options = {}) {
    std::error_code ignored;
    fs::remove_all(artifact_dir(), ignored);  // this run's screenshots only
    sim_.emplace(options);
    ASSERT_TRUE(sim_->ok()) << sim_->error();
    scratch_ = sim_->scratch_dir();
    x_.emplace(kScreenWidth, kScreenHeight, scratch_);
    ASSERT_TRUE(x_->ok()) << x_->error();
    tray_host_.emplace(
        std::vector<std::string>{"trayer", "--edge", "top", "--align", "right", "--widthtype", "request", "--height",
                                 "32", "--transparent", "false", "--tint", "0x202020", "--SetDockType", "false"},
        environment_with({{"DISPLAY", x_->name()}}), scratch_ + "/trayer.out", scratch_ + "/trayer.err");
    ASSERT_TRUE(wait_until([&] { return !x_->find_windows("panel").empty(); }, seconds(30)))
        << "the tray host did not start: " << read_text(scratch_ + "/trayer.err");
    install_recording_browser();
  }

  // The default browser is a script that records the addresses it is asked to open, through
  // the desktop's handler for web addresses and through $BROWSER alike.
  void install_recording_browser() {
    const std::string script = scratch_ + "/browser";
    opened_ = scratch_ + "/opened.txt";
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << opened_ << "'\n";
    fs::permissions(script, fs::perms::owner_all);
    const std::string applications = sim_->env().at("XDG_DATA_HOME") + "/applications";
    fs::create_directories(applications);
    std::ofstream(applications + "/recording-browser.desktop")
        << "[Desktop Entry]\nType=Application\nName=Recording browser\nExec=" << script
        << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n";
    const std::string config = sim_->env().at("XDG_CONFIG_HOME");
    fs::create_directories(config);
    std::ofstream(config + "/mimeapps.list") << "[Default Applications]\n"
                                                "x-scheme-handler/http=recording-browser.desktop\n"
                                                "x-scheme-handler/https=recording-browser.desktop\n";
    browser_ = script + " %s";
  }

  std::vector<std::string> program_env() const {
    std::map<std::string, std::string> env = sim_->env();
    env["DISPLAY"] = x_->name();
    env["NO_AT_BRIDGE"] = "1";
    env["BROWSER"] = browser_;
    env["MORROWDESK_TRACE_VISIBILITY"] = "1";  // the page's visibility on standard error
    return environment_with(env);
  }

  void start_program(const std::vector<std::string>& args = {}) {
    std::vector<std::string> argv = {kProgram};
    argv.insert(argv.end(), args.begin(), args.end());
    program_ = std::make_unique<Child>(argv, program_env(), scratch_ + "/program.out", scratch_ + "/program.err");
    ASSERT_TRUE(program_->started());
  }

  std::string program_stderr() const { return read_text(scratch_ + "/program.err"); }

  // Waits until the page has reported its visibility `count` times in all, the last time as
  // `state` ("visible" or "hidden").
  bool wait_for_visibility(const std::string& state, int count) {
    const std::string marker = "[morrowdesk] page visibility: ";
    return wait_until(
        [&] {
          const std::string err = program_stderr();
          int seen = 0;
          std::string last;
          for (std::size_t at = err.find(marker); at != std::string::npos; at = err.find(marker, at + 1)) {
            ++seen;
            last = err.substr(at + marker.size(), err.find('\n', at) - at - marker.size());
          }
          return seen == count && last == state;
        },
        kStepBound);
  }
  std::string install_log() const { return read_text(sim_->env().at("TMPDIR") + "/morrowdesk_install.log"); }

  // The main window, once it is mapped.
  unsigned long wait_for_window() {
    unsigned long found = 0;
    const bool shown = wait_until(
        [&] {
          for (const unsigned long w : x_->find_windows("Morrowdesk")) {
            if (x_->is_viewable(w)) {
              found = w;
              return true;
            }
          }
          return false;
        },
        kStartBound);
    EXPECT_TRUE(shown) << "no window \"Morrowdesk\" was shown\n" << program_stderr();
    return found;
  }

  // The page wrote its "[initial-state] phase=..." line through the bridge into the log.
  std::string wait_for_initial_state_line() {
    std::string line;
    const bool written = wait_until(
        [&] {
          const std::string log = install_log();
          const std::size_t at = log.find("[initial-state] phase=");
          if (at == std::string::npos) return false;
          line = log.substr(at, log.find('\n', at) - at);
          return true;
        },
        kStartBound);
    EXPECT_TRUE(written) << "the page's initial-state line never reached the install log\n"
                         << install_log() << "\n"
                         << program_stderr();
    return line;
  }

  // True once at least `min_pixels` of the page's indigo are in `area` (relative to the window).
  bool wait_for_indigo(unsigned long window, Rect area, int min_pixels) {
    return wait_until(
        [&] {
          const auto at = x_->geometry(window);
          if (!at) return false;
          const Rect screen{at->x + area.x, at->y + area.y, area.width, area.height};
          return x_->count_pixels(screen, kIndigo[0], kIndigo[1], kIndigo[2], 14) >= min_pixels;
        },
        kStepBound, milliseconds(200));
  }

  static std::string artifact_dir() {
    return kArtifacts + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
  }

  void screenshot(const std::string& name) {
    const std::string dir = artifact_dir();
    fs::create_directories(dir);
    EXPECT_EQ(
        run_tool({"import", "-window", "root", dir + "/" + name + ".png"}, environment_with({{"DISPLAY", x_->name()}})),
        0)
        << "screenshot " << name;
  }

  int xdotool(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_tool(argv, environment_with({{"DISPLAY", x_->name()}}));
  }

  void click(int x, int y) {
    ASSERT_EQ(xdotool({"mousemove", "--sync", std::to_string(x), std::to_string(y), "click", "1"}), 0);
  }

  // The tray icon embedded in the tray host.
  std::optional<Rect> wait_for_tray_icon() {
    std::optional<Rect> icon;
    const bool embedded = wait_until(
        [&] {
          for (const unsigned long panel : x_->find_windows("panel")) {
            if (auto w = x_->find_descendant_by_class(panel, "com.morrowdesk.installer")) {
              icon = x_->geometry(*w);
              return icon.has_value() && icon->width > 1;
            }
          }
          return false;
        },
        kStepBound);
    EXPECT_TRUE(embedded) << "the tray icon never appeared in the tray host\n" << program_stderr();
    return icon;
  }

  // Clicks the tray icon and waits for its menu.
  bool open_tray_menu(const Rect& icon) {
    return wait_until(
        [&] {
          if (!x_->popups(80, 80).empty()) return true;
          click(icon.x + icon.width / 2, icon.y + icon.height / 2);
          return wait_until([&] { return !x_->popups(80, 80).empty(); }, seconds(5));
        },
        kStepBound, milliseconds(10));
  }

  // Presses keys in the open tray menu. A submenu opens a moment after its "Right", and a key
  // sent before it is mapped goes to the menu above: the next key waits for it.
  void press_in_tray_menu(std::initializer_list<const char*> keys) {
    for (const char* key : keys) {
      const std::size_t open = x_->popups(20, 20).size();
      EXPECT_EQ(xdotool({"key", key}), 0);
      if (std::string_view(key) == "Right") {
        EXPECT_TRUE(wait_until([&] { return x_->popups(20, 20).size() > open; }, kStepBound)) << "no submenu opened";
      }
    }
  }

  // The width of the command-entry screen's Start Install button (its texts differ in
  // length between the languages): the columns below the help box that hold its colour.
  int button_width(unsigned long window) {
    const auto at = x_->geometry(window);
    if (!at) return 0;
    return x_->count_columns(Rect{at->x + 16, at->y + 250, 400, 80}, kIndigo[0], kIndigo[1], kIndigo[2], 14, 10);
  }

  // A second copy of the program, started the same way; it must end by itself.
  int second_start() { return run_tool({kProgram}, program_env(), seconds(60)); }

  std::optional<Sim> sim_;
  std::string scratch_;
  std::optional<XServer> x_;
  std::optional<Child> tray_host_;
  std::string opened_;
  std::string browser_;
  std::unique_ptr<Child> program_;
};

TEST_F(DesktopShell, FirstStartShowsCommandEntryHidesOnCloseReturnsOnSecondStartQuitsFromTray) {
  ASSERT_NO_FATAL_FAILURE(start_environment());
  ASSERT_NO_FATAL_FAILURE(start_program());

  const unsigned long window = wait_for_window();
  ASSERT_NE(window, 0U);
  const auto rect = x_->geometry(window);
  ASSERT_TRUE(rect);
  EXPECT_EQ(rect->width, 900);
  EXPECT_EQ(rect->height, 600);
  EXPECT_EQ(rect->x, (kScreenWidth - 900) / 2);
  EXPECT_EQ(rect->y, (kScreenHeight - 600) / 2);

  // The page ran in the window and used the bridge: its own line is in the install log.
  const std::string line = wait_for_initial_state_line();
  EXPECT_EQ(line, "[initial-state] phase=null network_error=false installed=false");

  // Nothing installed and no parameters: the command-entry screen with its Start Install button.
  EXPECT_TRUE(wait_for_indigo(window, Rect{32, 260, 124, 37}, 1500)) << "the command-entry screen was not drawn";
  const auto icon = wait_for_tray_icon();
  ASSERT_TRUE(icon);
  screenshot("01-command-entry");

  // The page knows whether anyone can see it (it stops its animations while nobody can):
  // minimised as a window manager does it (it unmaps the window) and restored, it is hidden
  // and then visible again.
  ASSERT_TRUE(wait_for_visibility("visible", 1)) << program_stderr();
  x_->unmap(window);
  EXPECT_TRUE(wait_for_visibility("hidden", 2)) << "minimised, the page still counts as visible\n" << program_stderr();
  x_->map(window);
  EXPECT_TRUE(wait_for_visibility("visible", 3)) << "restored, the page still counts as hidden\n" << program_stderr();

  // Closing the window only hides it; the program stays in the tray.
  x_->request_close(window);
  ASSERT_TRUE(wait_until([&] { return !x_->is_viewable(window); }, kStepBound)) << "the window did not hide";
  EXPECT_TRUE(program_->running());
  EXPECT_TRUE(wait_for_visibility("hidden", 4)) << "hidden, the page still counts as visible\n" << program_stderr();
  screenshot("02-closed-to-tray");

  // A second start ends by itself and brings the first copy's window forward.
  EXPECT_EQ(second_start(), 0);
  EXPECT_TRUE(wait_until([&] { return x_->is_viewable(window) && x_->is_topmost(window); }, kStepBound))
      << "the second start did not bring the window forward";
  EXPECT_TRUE(wait_for_visibility("visible", 5)) << "shown again, the page still counts as hidden\n"
                                                 << program_stderr();
  EXPECT_TRUE(program_->running());
  EXPECT_EQ(x_->find_windows("Morrowdesk").size(), 1U) << "the second copy opened a window of its own";
  screenshot("03-after-second-start");

  // Quit from the tray menu (its last item): the program ends with code 0.
  ASSERT_TRUE(open_tray_menu(*icon)) << "the tray menu did not open";
  screenshot("04-tray-menu");
  EXPECT_EQ(xdotool({"key", "End"}), 0);
  EXPECT_EQ(xdotool({"key", "Return"}), 0);
  const auto code = program_->wait_exit(kStepBound);
  ASSERT_TRUE(code) << "Quit did not end the program\n" << program_stderr();
  EXPECT_EQ(*code, 0);
}

TEST_F(DesktopShell, InstallsFromTheCommandLineStartsTheServerAndOpensIt) {
  ASSERT_NO_FATAL_FAILURE(start_environment());
  // A session manager on the private bus, to see keep-awake from outside.
  const std::string session_log = scratch_ + "/session-manager.jsonl";
  Child session_manager({"/usr/bin/python3", kFakeSessionManager, session_log}, environment_with({}),
                        scratch_ + "/session-manager.out", scratch_ + "/session-manager.err");
  ASSERT_TRUE(wait_until([&] { return read_text(session_log).find("\"ready\"") != std::string::npos; }, kStepBound))
      << read_text(scratch_ + "/session-manager.err");
  // The slow script streams a line at a time, so the installation can be watched.
  ASSERT_NO_FATAL_FAILURE(
      start_program({"--start-install", "--script-url=" + sim_->install_script_url("slow", "seconds=6&lines=12"),
                     "--brand-name=Acme", "--command-name=acme"}));
  const unsigned long window = wait_for_window();
  ASSERT_NE(window, 0U);
  const std::string line = wait_for_initial_state_line();
  EXPECT_TRUE(line.starts_with("[initial-state] phase=")) << line;
  EXPECT_NE(line.find("installed=false"), std::string::npos) << line;

  // The installer screen streams the script's output, its progress bar half way (step 1 of 2).
  EXPECT_TRUE(
      wait_until([&] { return install_log().find("Working... step 3 of 12") != std::string::npos; }, kStartBound))
      << install_log();
  EXPECT_TRUE(wait_for_indigo(window, Rect{32, 60, 200, 8}, 400)) << "the installer screen was not drawn";
  screenshot("01-installing");

  // The installation ran and the fake server is up: its pid file names a listening port.
  std::uint16_t port = 0;
  ASSERT_TRUE(wait_until(
      [&] {
        const auto ports = sim_->pid_file_ports();
        if (ports.empty()) return false;
        port = ports.front();
        return tcp_connects(port);
      },
      kStartBound))
      << "the server never came up\n"
      << install_log() << "\n"
      << program_stderr();
  const auto script_runs = sim_->log_records("powershell.jsonl");
  ASSERT_FALSE(script_runs.empty());
  EXPECT_EQ(script_runs.front().value("brand", ""), "Acme");
  EXPECT_EQ(script_runs.front().value("command", ""), "acme");

  // While the server runs the session may neither go idle nor suspend (idle 8 | suspend 4).
  EXPECT_TRUE(
      wait_until([&] { return read_text(session_log).find(R"("call": "Inhibit")") != std::string::npos; }, kStepBound))
      << "no keep-awake request reached the session manager\n"
      << program_stderr();
  EXPECT_NE(read_text(session_log).find(R"("flags": 12)"), std::string::npos) << read_text(session_log);

  // The dashboard with the running server: Open in Browser opens the server's address.
  EXPECT_TRUE(wait_for_indigo(window, Rect{300, 396, 160, 42}, 2500)) << "the dashboard was not drawn";
  screenshot("02-dashboard");
  const std::string expected = "http://127.0.0.1:" + std::to_string(port);
  const auto rect = x_->geometry(window);
  ASSERT_TRUE(rect);
  ASSERT_NO_FATAL_FAILURE(click(rect->x + 380, rect->y + 417));
  EXPECT_TRUE(wait_until([&] { return read_text(opened_).find(expected) != std::string::npos; }, kStepBound))
      << "Open in Browser did not open " << expected << "; opened: " << read_text(opened_) << "\n"
      << program_stderr();

  // The tray's menu opens from its icon; a second start leaves one window, in front.
  const auto icon = wait_for_tray_icon();
  ASSERT_TRUE(icon);
  ASSERT_TRUE(open_tray_menu(*icon));
  screenshot("03-tray-menu");
  EXPECT_EQ(xdotool({"key", "Escape"}), 0);
  EXPECT_TRUE(wait_until([&] { return x_->popups(80, 80).empty(); }, kStepBound));
  EXPECT_EQ(second_start(), 0);
  EXPECT_TRUE(wait_until([&] { return x_->is_viewable(window) && x_->is_topmost(window); }, kStepBound));

  // Ending the program (as the session does) stops the server: it never outlives the program.
  program_->terminate();
  const auto code = program_->wait_exit(kStepBound);
  ASSERT_TRUE(code) << "the program did not end on SIGTERM";
  EXPECT_EQ(*code, 0);
  EXPECT_TRUE(wait_until([&] { return sim_->pid_file_ports().empty() && !tcp_connects(port); }, kStepBound))
      << "the server outlived the program";
  // ... and the session is back to normal power management.
  EXPECT_NE(read_text(session_log).find(R"("call": "Uninhibit", "cookie": 1)"), std::string::npos)
      << read_text(session_log);
}

TEST_F(DesktopShell, LanguageChosenInTheTrayIsKeptInTheProductsOwnWebsiteData) {
  ASSERT_NO_FATAL_FAILURE(start_environment());
  ASSERT_NO_FATAL_FAILURE(start_program());
  const unsigned long window = wait_for_window();
  ASSERT_NE(window, 0U);
  (void)wait_for_initial_state_line();
  ASSERT_TRUE(wait_for_indigo(window, Rect{32, 260, 124, 37}, 1500));
  const auto icon = wait_for_tray_icon();
  ASSERT_TRUE(icon);
  // The Start Install button's width follows its text.
  const int english = button_width(window);
  EXPECT_GT(english, 60);

  // Nothing installed, command entry: Show, Settings, Help and Quit are the enabled items.
  // Settings > Language > the second language.
  ASSERT_TRUE(open_tray_menu(*icon));
  press_in_tray_menu({"Home", "Down", "Right", "Down", "Right", "Down"});
  screenshot("01-language-menu");
  EXPECT_EQ(xdotool({"key", "Return"}), 0);
  EXPECT_TRUE(wait_until([&] { return x_->popups(80, 80).empty(); }, kStepBound));
  int chinese = 0;
  EXPECT_TRUE(wait_until(
      [&] {
        chinese = button_width(window);
        return chinese > 40 && std::abs(chinese - english) > 4;
      },
      kStepBound))
      << "the page did not switch its language (button " << english << " px, then " << chinese << " px)";
  screenshot("02-switched");

  // Quit, so that WebKit writes local storage out, and look where it went.
  ASSERT_TRUE(open_tray_menu(*icon));
  EXPECT_EQ(xdotool({"key", "End"}), 0);
  EXPECT_EQ(xdotool({"key", "Return"}), 0);
  const auto code = program_->wait_exit(kStepBound);
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 0);

  const std::string webkit = sim_->env().at("XDG_DATA_HOME") + "/morrowdesk/webkit";
  std::string stored;
  for (const auto& entry : fs::recursive_directory_iterator(webkit)) {
    if (entry.is_regular_file()) stored += read_text(entry.path().string());
  }
  // SQLite may keep the key as UTF-16.
  const std::string key_utf16("k\0e\0s\0t\0r\0o\0_\0l\0a\0n\0g\0", 22);
  EXPECT_TRUE(stored.find("kestro_lang") != std::string::npos || stored.find(key_utf16) != std::string::npos)
      << "the page's stored language is not under " << webkit;
  // Nothing in WebKit's default places.
  const std::string home = sim_->env().at("HOME");
  EXPECT_FALSE(fs::exists(home + "/.local/share/morrowdesk-installer"));
  EXPECT_FALSE(fs::exists(home + "/.cache/morrowdesk-installer"));

  // The next start comes up in the stored language.
  ASSERT_NO_FATAL_FAILURE(start_program());
  const unsigned long again = wait_for_window();
  ASSERT_NE(again, 0U);
  EXPECT_TRUE(wait_until([&] { return std::abs(button_width(again) - chinese) <= 2; }, kStartBound))
      << "the page did not start in the stored language (button " << button_width(again) << " px)";
  screenshot("03-restarted");
}

TEST_F(DesktopShell, MessageBoxesFromTheTrayAboutAndTheUpdateCheckThatWaitsForItsAnswer) {
  ASSERT_NO_FATAL_FAILURE(start_environment());
  ASSERT_TRUE(sim_->set("manifest-version", "9.9.9"));
  ASSERT_NO_FATAL_FAILURE(start_program());
  const unsigned long window = wait_for_window();
  ASSERT_NE(window, 0U);
  (void)wait_for_initial_state_line();
  ASSERT_TRUE(wait_for_indigo(window, Rect{32, 260, 124, 37}, 1500));
  const auto icon = wait_for_tray_icon();
  ASSERT_TRUE(icon);

  // Nothing installed, command entry: Show, Settings, Help and Quit are the enabled items.
  // Help > About: an information box, shown without anyone waiting for it.
  ASSERT_TRUE(open_tray_menu(*icon));
  press_in_tray_menu({"Home", "Down", "Down", "Right", "Return"});
  unsigned long about = 0;
  ASSERT_TRUE(wait_until(
      [&] {
        const auto found = x_->find_windows("About Morrowdesk");
        about = found.empty() ? 0 : found.front();
        return about != 0 && x_->is_viewable(about);
      },
      kStepBound))
      << "no About box\n"
      << program_stderr();
  screenshot("01-about");
  EXPECT_EQ(xdotool({"key", "--window", std::to_string(about), "Return"}), 0);
  EXPECT_TRUE(wait_until([&] { return x_->find_windows("About Morrowdesk").empty(); }, kStepBound));

  // Help > Check for Updates: the worker asks through a message box and waits for the answer;
  // only after it opens the newer version's download address.
  ASSERT_TRUE(open_tray_menu(*icon));
  press_in_tray_menu({"Home", "Down", "Down", "Right", "Down", "Return"});
  unsigned long box = 0;
  ASSERT_TRUE(wait_until(
      [&] {
        for (const unsigned long w : x_->find_windows("Morrowdesk")) {
          if (w != window && x_->is_viewable(w)) box = w;
        }
        return box != 0;
      },
      kStepBound))
      << "no update message box\n"
      << program_stderr();
  screenshot("02-update-available");
  EXPECT_EQ(read_text(opened_).find("/download/"), std::string::npos) << "opened before the answer";
  EXPECT_EQ(xdotool({"key", "--window", std::to_string(box), "Return"}), 0);
  EXPECT_TRUE(wait_until([&] { return !x_->is_viewable(box); }, kStepBound));
  EXPECT_TRUE(wait_until(
      [&] { return read_text(opened_).find("/download/morrowdesk-installer-9.9.9-setup.exe") != std::string::npos; },
      kStepBound))
      << "the download address was not opened after the answer; opened: " << read_text(opened_) << "\n"
      << program_stderr();
  EXPECT_TRUE(program_->running());
}

TEST_F(DesktopShell, UninstallFromTheTrayAsksBothQuestionsInMessageBoxes) {
  ASSERT_NO_FATAL_FAILURE(start_environment(SimOptions{.installed = true}));
  ASSERT_NO_FATAL_FAILURE(start_program());
  const unsigned long window = wait_for_window();
  ASSERT_NE(window, 0U);
  const std::string line = wait_for_initial_state_line();
  EXPECT_NE(line.find("installed=true"), std::string::npos) << line;
  // Installed and started without flags: the server starts and the dashboard shows.
  ASSERT_TRUE(wait_until([&] { return !sim_->pid_file_ports().empty(); }, kStartBound)) << program_stderr();
  EXPECT_TRUE(wait_for_indigo(window, Rect{300, 396, 160, 42}, 2500)) << "the dashboard was not drawn";
  const auto icon = wait_for_tray_icon();
  ASSERT_TRUE(icon);

  // Help (just above Quit) > Uninstall (its last item).
  ASSERT_TRUE(open_tray_menu(*icon));
  press_in_tray_menu({"End", "Up", "Right", "End", "Return"});

  const auto wait_for_box = [&](const std::string& title) {
    unsigned long box = 0;
    EXPECT_TRUE(wait_until(
        [&] {
          const auto found = x_->find_windows(title);
          box = found.empty() ? 0 : found.front();
          return box != 0 && x_->is_viewable(box);
        },
        kStepBound))
        << "no message box \"" << title << "\"\n"
        << program_stderr();
    return box;
  };
  // OK/Cancel: the default button, OK.
  const unsigned long confirm = wait_for_box("Are you sure you want to uninstall Morrowdesk?");
  ASSERT_NE(confirm, 0U);
  screenshot("01-confirm");
  EXPECT_EQ(xdotool({"key", "--window", std::to_string(confirm), "Return"}), 0);
  // Yes/No: No, so that the configuration goes too.
  const unsigned long keep = wait_for_box("Do you want to keep your configuration files and data?");
  ASSERT_NE(keep, 0U);
  screenshot("02-keep-data");
  EXPECT_EQ(xdotool({"key", "--window", std::to_string(keep), "alt+n"}), 0);

  // The uninstall script got the answer for "do not keep", and Morrowdesk is gone.
  ASSERT_TRUE(wait_until([&] { return !sim_->log_records("uninstall.jsonl").empty(); }, kStartBound))
      << program_stderr();
  EXPECT_EQ(sim_->log_records("uninstall.jsonl").front().value("answer", ""), "y");
  EXPECT_TRUE(wait_until([&] { return !fs::exists(sim_->dir() + "/distro/root/.local/bin/morrowdesk"); }, kStepBound));
  EXPECT_TRUE(wait_until(
      [&] { return x_->find_windows("Do you want to keep your configuration files and data?").empty(); }, kStepBound));
  // The page reports it, with its Reinstall button.
  EXPECT_TRUE(wait_for_indigo(window, Rect{766, 517, 88, 36}, 1200)) << "the uninstalled notice was not drawn";
  screenshot("03-uninstalled");
  EXPECT_TRUE(program_->running());
}

}  // namespace
}  // namespace md::test::desktop
