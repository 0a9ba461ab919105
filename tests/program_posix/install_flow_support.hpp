#pragma once

// Shared by the integration tests that drive the program through the simulated
// environment: starting it, reading its protocol lines as a compact transcript and
// comparing that transcript with the exact sequence a test expects.

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "program_posix/headless_process.hpp"
#include "program_posix/sim_fixture.hpp"

#include "core/util/json.hpp"

namespace md::test {

using namespace std::chrono_literals;

// An installation runs a script, starts a server and polls it: generous, but bounded.
inline constexpr auto kFlowWait = 90s;

inline constexpr std::string_view kInstallKey = "HKEY_CURRENT_USER\\Software\\Morrowdesk\\Install";
inline constexpr std::string_view kRunOnceKey =
    "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce";
inline constexpr std::string_view kRebootText =
    "Restart required. Please click the Restart Now button on the right to continue installation.";

// The program under test with "--headless" and `args`, in the sim's environment.
HeadlessProcess start_installer(const Sim& sim, std::vector<std::string> args = {});

// The canonical path of the program under test (what it reports as its own path).
std::string installer_path();

// One protocol line as a short text: `event NAME PAYLOAD`, `window ACTION`,
// `execution_state FLAGS`, `ready`, `exit CODE`, `dialog ...`, `open_url URL`.
// Tray menus and command results are not part of a transcript (results answer on the
// UI thread and may come between any two lines of a worker).
std::optional<std::string> transcript_entry(const Json& line);
// The transcript of lines [from, to] (both included; `to` clipped to what arrived).
std::vector<std::string> transcript(const std::vector<Json>& lines, std::size_t from, std::size_t to);

// Transcript entries of common lines.
std::string event(std::string_view name, const Json& payload);
std::string log_line(std::string_view text);  // event install-log
std::string step(int number, int total, std::string_view label);
inline const std::string kKeepAwakeOn = "execution_state 2147483651";
inline const std::string kKeepAwakeOff = "execution_state 2147483648";

// The output of an install script as the page sees it: its standard output lines in
// order and its standard error lines in order; the two may interleave in any way.
struct ScriptOutput {
  std::vector<std::string> out;
  std::vector<std::string> err;
};

using Expected = std::variant<std::string, ScriptOutput>;

// True when `actual` is exactly `expected`, where a ScriptOutput stands for any
// interleaving of its two streams (as install-log events). On a difference the running
// test fails with both sequences.
bool expect_transcript(const std::vector<std::string>& actual, const std::vector<Expected>& expected);

// What every installation run emits before the script's own lines.
std::vector<Expected> run_start(const Sim& sim);

// Checks the sim's records of started programs: the program started `wsl` at least once, and
// every such start (the install script's own wsl calls aside) asked to run as the desktop's user, unelevated;
// PowerShell, Explorer and shutdown never did. Failures are reported to the running test.
void expect_only_wsl_as_desktop_user(const Sim& sim);

// Waits until `holds` is true, checking every 50 ms, for at most `bound`.
bool eventually(const std::function<bool()>& holds, std::chrono::milliseconds bound = 10s);

}  // namespace md::test
