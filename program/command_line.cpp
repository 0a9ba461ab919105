/*
 * Turns the argument list into the one mode the program runs in, and holds the texts printed for
 * help and version. Only options that choose a mode are looked at; others pass through without an
 * error here.
 */
#include "program/command_line.hpp"

#include <algorithm>

#include "core/context/product.hpp"

namespace md::program {

// The extern declaration in the header gives this constant external linkage; a namespace-scope
// const would otherwise be local to this file.
const std::string_view kUsage =
    "Usage: morrowdesk-installer [options]\n"
    "\n"
    "Installs the Morrowdesk server into WSL, keeps it running and lives in the tray.\n"
    "\n"
    "Options:\n"
    "  --start-install          start an installation right away\n"
    "  --resume-install         continue an installation after a restart\n"
    "  --force-reinstall        install again even when Morrowdesk is installed\n"
    "  --brand-name=NAME        brand name passed to the install script\n"
    "  --command-name=NAME      command name passed to the install script\n"
    "  --script-url=URL         address of the install script\n"
    "  --at-login               started at sign-in: start the server, install nothing\n"
    "  --headless               drive the program through JSON Lines on stdin/stdout\n"
    "  --diagnose               print the accounts, paths, logon task, web view and proxy\n"
    "                           facts a check of this computer needs (Windows), and exit\n"
    "  --licenses               print the other people's work in this program and its\n"
    "                           licences, and exit\n"
    "  --help                   show this help and exit\n"
    "  --version                show the version and exit\n";

Mode choose_mode(const std::vector<std::string>& args) {
  // The position on the command line decides, not the order of these tests: "--version --help"
  // gives Version. This loop runs before the search for --headless, so "--headless --help" gives
  // Help.
  for (const std::string& arg : args) {
    if (arg == "--help") return Mode::Help;
    if (arg == "--version") return Mode::Version;
    if (arg == "--diagnose") return Mode::Diagnose;
    if (arg == "--licenses") return Mode::Licenses;
  }
  const bool headless = std::any_of(args.begin(), args.end(), [](const std::string& a) { return a == "--headless"; });
  return headless ? Mode::Headless : Mode::Desktop;
}

std::string version_line() { return std::string(md::kAppVersion) + "\n"; }

}  // namespace md::program
