// A small program the Windows platform tests start as a child process. What it does is
// chosen by its first argument:
//   argv            prints {"crt": [...], "shell": [...]}: its arguments after the program
//                   path as the C runtime and as CommandLineToArgvW read them
//   emit N          writes N bytes of a pattern to standard output and the same pattern
//                   reversed to standard error, alternating in pieces
//   cat             copies standard input to standard output until the input ends
//   exit CODE       ends with the exit code CODE (signed decimal; -1 is 0xFFFFFFFF)
//   pid-then-wait   prints its process id and a line feed, then waits for the end of
//                   its standard input and ends with 0
//   hang            prints "hung" and never ends by itself
//   console         prints "window" when it has a console window, "none" otherwise
//   priority        prints its priority class in decimal (GetPriorityClass)
//   copy-on-input FOLDER
//                   prints "ready", waits for a byte of input (or its end), then makes the
//                   program's copy in FOLDER (ProgramCopy, the user standing in for the
//                   administrators as under Wine) and prints "made" or the reason it refused
//   empty-write     writes nothing to standard output once, then "after"
//   single-instance NAME
//                   starts as a copy guarded by Win32SingleInstance(NAME): ends with 0 when
//                   another copy runs (and was told), with 3 when it would be the first
// Output is written with WriteFile, so no text-mode translation touches it.
#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/win32/win32_environment.hpp"
#include "platform/win32/win32_program_copy.hpp"
#include "platform/win32/win32_single_instance.hpp"

namespace {

bool write_all(HANDLE handle, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD written = 0;
    if (!::WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)) return false;
    bytes.remove_prefix(written);
  }
  return true;
}

std::string utf8(const wchar_t* text) {
  const int length = static_cast<int>(std::wcslen(text));
  if (length == 0) return {};
  const int needed = ::WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(needed), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), needed, nullptr, nullptr);
  return out;
}

HANDLE out() { return ::GetStdHandle(STD_OUTPUT_HANDLE); }

int print_arguments(int argc, wchar_t** argv) {
  nlohmann::json crt = nlohmann::json::array();
  for (int i = 2; i < argc; ++i) crt.push_back(utf8(argv[i]));
  nlohmann::json shell = nlohmann::json::array();
  int count = 0;
  if (wchar_t** words = ::CommandLineToArgvW(::GetCommandLineW(), &count)) {
    for (int i = 2; i < count; ++i) shell.push_back(utf8(words[i]));
    ::LocalFree(words);
  }
  const nlohmann::json result = {{"crt", crt}, {"shell", shell}};
  return write_all(out(), result.dump()) ? 0 : 1;
}

std::string pattern(std::size_t size, bool reversed) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    const auto value = static_cast<unsigned char>(i % 251);  // a prime period, so pieces do not line up
    bytes[i] = static_cast<char>(reversed ? 255 - value : value);
  }
  return bytes;
}

int emit(std::size_t size) {
  const std::string forward = pattern(size, false);
  const std::string backward = pattern(size, true);
  const HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE);
  constexpr std::size_t kPiece = 3000;
  for (std::size_t at = 0; at < size; at += kPiece) {
    const std::size_t n = std::min(kPiece, size - at);
    if (!write_all(out(), std::string_view(forward).substr(at, n))) return 1;
    if (!write_all(err, std::string_view(backward).substr(at, n))) return 1;
  }
  return 0;
}

int cat() {
  const HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
  std::vector<char> buffer(4096);
  while (true) {
    DWORD got = 0;
    if (!::ReadFile(in, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr) || got == 0) return 0;
    if (!write_all(out(), std::string_view(buffer.data(), got))) return 1;
  }
}

int pid_then_wait() {
  if (!write_all(out(), std::to_string(::GetCurrentProcessId()) + "\n")) return 1;
  const HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
  char c = 0;
  DWORD got = 0;
  while (::ReadFile(in, &c, 1, &got, nullptr) && got > 0) {
  }
  return 0;
}

int copy_on_input(const wchar_t* folder) {
  if (!write_all(out(), "ready")) return 1;
  char c = 0;
  DWORD got = 0;
  ::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), &c, 1, &got, nullptr);
  const auto sid = md::win32::current_user_sid();
  const auto made = md::win32::ProgramCopy(folder, sid ? sid.value() : std::wstring()).update();
  return write_all(out(), made ? std::string("made") : made.error()) ? 0 : 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 100;
  const std::wstring_view mode = argv[1];
  if (mode == L"argv") return print_arguments(argc, argv);
  if (mode == L"emit" && argc == 3) return emit(static_cast<std::size_t>(std::wcstoul(argv[2], nullptr, 10)));
  if (mode == L"cat") return cat();
  if (mode == L"exit" && argc == 3) ::ExitProcess(static_cast<UINT>(std::wcstol(argv[2], nullptr, 10)));
  if (mode == L"pid-then-wait") return pid_then_wait();
  if (mode == L"hang") {
    if (!write_all(out(), "hung")) return 1;
    ::Sleep(INFINITE);
  }
  if (mode == L"copy-on-input" && argc == 3) return copy_on_input(argv[2]);
  if (mode == L"priority") return write_all(out(), std::to_string(::GetPriorityClass(::GetCurrentProcess()))) ? 0 : 1;
  if (mode == L"console") return write_all(out(), ::GetConsoleWindow() != nullptr ? "window" : "none") ? 0 : 1;
  if (mode == L"single-instance" && argc == 3) {
    const std::wstring name = argv[2];
    return md::win32::Win32SingleInstance(utf8(name.c_str())).acquire(nullptr) ? 3 : 0;
  }
  if (mode == L"env" && argc >= 3) {
    // Each named variable's value on a line of its own, "<unset>" for one that is not set.
    std::string text;
    for (int i = 2; i < argc; ++i) {
      wchar_t value[4096];
      const DWORD length = ::GetEnvironmentVariableW(argv[i], value, 4096);
      text += length == 0 || length >= 4096 ? std::string("<unset>") : utf8(std::wstring(value, length).c_str());
      text += "\n";
    }
    return write_all(out(), text) ? 0 : 1;
  }
  if (mode == L"empty-write") {
    DWORD written = 0;
    if (!::WriteFile(out(), "", 0, &written, nullptr)) return 1;
    return write_all(out(), "after") ? 0 : 1;
  }
  return 101;
}
