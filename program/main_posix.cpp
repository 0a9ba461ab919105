// The program entry of the Linux build: answers --help, --version and --licenses, then runs the
// desktop shell, or the headless one with --headless, until the user quits.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/posix/posix_http_client.hpp"
#include "program/command_line.hpp"
#include "program/run_headless.hpp"
#include "program/third_party_notices.hpp"
#if MORROWDESK_DESKTOP_SHELL
#include "program/run_gtk.hpp"
#endif

namespace {

void print(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const md::program::Mode mode = md::program::choose_mode(args);
  if (mode == md::program::Mode::Help) {
    print(md::program::kUsage);
    return 0;
  }
  if (mode == md::program::Mode::Version) {
    print(md::program::version_line());
    return 0;
  }
  if (mode == md::program::Mode::Licenses) {
    print(md::program::third_party_notices());
    return 0;
  }
  if (mode == md::program::Mode::Diagnose) {
    std::fputs("morrowdesk-installer: --diagnose describes a Windows computer; this is the Linux build\n", stderr);
    return 2;
  }
  // A reader that went away must not end the program through SIGPIPE.
  std::signal(SIGPIPE, SIG_IGN);

  const bool headless = mode == md::program::Mode::Headless;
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
