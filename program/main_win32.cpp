// The program entry of the Windows build (a windows-subsystem program, wide entry point):
// answers --help, --version, --diagnose and --licenses for whoever started it, then runs the desktop shell, or the
// headless one with --headless, until the user quits.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/win32/win32_text.hpp"
#include "program/command_line.hpp"
#include "program/diagnose.hpp"
#include "program/parent_console.hpp"
#include "program/run_headless.hpp"
#include "program/run_win32.hpp"
#include "program/third_party_notices.hpp"
#include "program/wide_arguments.hpp"
#include "shell/headless/standard_streams.hpp"

int wmain(int argc, wchar_t** argv) {
  // Libraries are loaded from the system folder only, never from the program's own folder
  // (usually Downloads, writable by any unelevated process) or the current one. The program
  // imports only libraries Windows always takes from its own folder; the others (WinHTTP, the
  // WebView2 Runtime) are loaded by full path or from the system folder when needed.
  ::SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  auto args = md::program::arguments_from_wide(argc, argv);
  if (!args) {
    const std::string text = "morrowdesk-installer: " + args.error() + "\n";
    if (!md::program::print_error_to_parent(text)) {
      // Started from Explorer or a shortcut: nobody would see a console line.
      const auto wide = md::win32::to_wide("The command line cannot be used: " + args.error() + ".");
      ::MessageBoxW(nullptr, wide.ok() ? wide.value().c_str() : L"The command line cannot be used.", L"Morrowdesk",
                    MB_OK | MB_ICONERROR);
    }
    return 2;
  }
  int code = 0;
  switch (md::program::choose_mode(args.value())) {
    case md::program::Mode::Help:
      return md::program::print_to_parent(md::program::kUsage) ? 0 : 1;
    case md::program::Mode::Version:
      return md::program::print_to_parent(md::program::version_line()) ? 0 : 1;
    case md::program::Mode::Diagnose:
      return md::program::print_to_parent(md::program::diagnosis()) ? 0 : 1;
    case md::program::Mode::Licenses:
      return md::program::print_to_parent(md::program::third_party_notices()) ? 0 : 1;
    case md::program::Mode::Headless:
      // The protocol's lines end in LF alone.
      md::headless::use_binary_standard_streams();
      code = md::program::run_headless(std::move(args.value()));
      break;
    case md::program::Mode::Desktop:
      md::headless::use_binary_standard_streams();
      code = md::program::run_win32(std::move(args.value()));
      break;
  }
  std::fflush(nullptr);
  // Workers still blocked on a process or a request are not waited for.
  std::_Exit(code);
}
