// The program entry of the Linux build: answers --help and --version, then runs the
// desktop shell, or the headless one with --headless, until the user quits.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/app/app.hpp"
#include "platform/posix/curl_http_client.hpp"
#include "program/run_headless.hpp"
#if MORROWDESK_DESKTOP_SHELL
#include "program/run_gtk.hpp"
#endif

namespace {

constexpr std::string_view kUsage =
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
    "  --headless               drive the program through JSON Lines on stdin/stdout\n"
    "  --help                   show this help and exit\n"
    "  --version                show the version and exit\n";

void print(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  for (const std::string& arg : args) {
    if (arg == "--help") {
      print(kUsage);
      return 0;
    }
    if (arg == "--version") {
      print(std::string(md::kAppVersion) + "\n");
      return 0;
    }
  }
  // A reader that went away must not end the program through SIGPIPE.
  std::signal(SIGPIPE, SIG_IGN);

  bool headless = false;
  for (const std::string& arg : args) headless = headless || arg == "--headless";
#if !MORROWDESK_DESKTOP_SHELL
  if (!headless) {
    std::fputs("morrowdesk-installer: this build has no desktop shell; run it with --headless\n", stderr);
    return 2;
  }
#endif
  const md::posix::CurlGlobal curl;  // before any thread can send a request
#if MORROWDESK_DESKTOP_SHELL
  const int code = headless ? md::program::run_headless(std::move(args)) : md::program::run_gtk(std::move(args));
#else
  const int code = md::program::run_headless(std::move(args));
#endif
  std::fflush(nullptr);
  // Workers still blocked on a process or a request are not waited for.
  std::_Exit(code);
}
