#pragma once

#include <string>
#include <string_view>

#include "core/util/result.hpp"

namespace md::win32 {

// Finds the program file that a process start should run, the way CreateProcess looks
// for a bare name, with two deliberate differences: neither the current folder nor the
// folder of this program is searched (the installer runs elevated, often from a downloads
// folder, and must not start a same-named file that was dropped there), and relative PATH
// entries are skipped for the same reason.
//
// - The programs of Windows the installer starts (powershell, wsl, explorer, shutdown, with
//   or without ".exe", in any letter case) come from their places in the Windows folder
//   (system_program_path), never from PATH.
// - A name with a folder part (a backslash, a slash or a drive colon) is taken as given.
// - Otherwise the system folder, the Windows folder, then each absolute folder of PATH
//   (quotes around an entry removed) are searched, in this order.
// - A name without an extension is tried with each extension of PATHEXT that names a
//   program image (.COM, .EXE), in PATHEXT's order; with .EXE when PATHEXT names neither.
//   A name with an extension is tried as it is.
// - Batch files (.BAT, .CMD) are refused: Windows runs them through cmd.exe, which reads
//   its command line by other rules, so the arguments would not arrive as given.
//
// The result is the full path of an existing file (not a folder); the error text is the
// system's "file not found" text when nothing matches.
Result<std::wstring> find_program(std::wstring_view name);

// The full path of one of the programs of Windows the installer starts, found with the
// system's known-folder calls: <System>\wsl.exe, <System>\shutdown.exe,
// <System>\WindowsPowerShell\v1.0\powershell.exe, <Windows>\explorer.exe. Fails for any other
// name, and when the file is not there.
Result<std::wstring> system_program_path(std::wstring_view name);

}  // namespace md::win32
