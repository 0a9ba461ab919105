// A stand-in for wsl.exe and powershell.exe inside a Wine prefix, so the Windows program can
// run whole installations under Wine: it hands its own command line to the simulated
// environment's Linux program of the same name (sim/, found through MORROWDESK_SIM_DIR) and
// ends with that program's exit code. The environment's powershell hands the command text,
// unchanged, to a real PowerShell (pwsh), so the Windows program's commands run in the real
// language here too.
//
// Wine starts a Linux program, but gives back no process to wait for and no exit code, and
// does not connect a Windows pipe to it. So the Linux side is wrapped in a small shell command
// that writes its output to two files and, when it is done, its exit code to a status file.
// This program copies what the files gain to its own standard output and error as it comes
// (woken by change notifications on their folder) and ends with the code. Its input is the
// null device, as the Windows program gives every wsl and powershell it starts.
//
// For powershell.exe it also carries the install phase between the registries: the simulated
// install scripts keep it in the stand-in registry folder, the Windows program in Wine's
// registry (HKCU\Software\Morrowdesk\Install, value InstallPhase).

#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <optional>
#include <string>
#include <vector>

#include "core/text/quoting.hpp"
#include "platform/win32/win32_text.hpp"

namespace {

constexpr wchar_t kInstallKey[] = L"Software\\Morrowdesk\\Install";
constexpr wchar_t kPhaseValue[] = L"InstallPhase";
constexpr DWORD kWaitLimitMs = 30 * 60 * 1000;  // far beyond any simulated installation

// The Windows name of a Linux path: Wine's drive Z: is the root of the file system.
std::wstring windows_path(const std::string& unix_path) {
  std::wstring path = L"Z:" + md::win32::to_wide_lossy(unix_path);
  for (wchar_t& c : path) {
    if (c == L'/') c = L'\\';
  }
  return path;
}

int refuse(const char* message) {
  std::fprintf(stderr, "sim bridge: %s\n", message);
  return 255;
}

// wsl or powershell: the name this copy was installed under.
std::string tool_name() {
  std::wstring path(MAX_PATH, L'\0');
  const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  path.resize(length);
  std::wstring name = path.substr(path.find_last_of(L"\\/") + 1);
  if (const auto dot = name.rfind(L'.'); dot != std::wstring::npos) name.resize(dot);
  for (wchar_t& c : name) c = static_cast<wchar_t>(::towlower(c));
  return md::win32::to_utf8_lossy(name);
}

std::optional<std::string> read_file(const std::wstring& path) {
  FILE* file = ::_wfopen(path.c_str(), L"rb");
  if (file == nullptr) return std::nullopt;
  std::string text;
  char buffer[4096];
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, got);
  std::fclose(file);
  return text;
}

bool write_file(const std::wstring& path, const std::string& text) {
  FILE* file = ::_wfopen(path.c_str(), L"wb");
  if (file == nullptr) return false;
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  return std::fclose(file) == 0 && written;
}

void make_folders(const std::wstring& path) {
  for (std::size_t at = path.find(L'\\', 3); at != std::wstring::npos; at = path.find(L'\\', at + 1)) {
    ::CreateDirectoryW(path.substr(0, at).c_str(), nullptr);
  }
  ::CreateDirectoryW(path.c_str(), nullptr);
}

std::optional<std::wstring> registry_phase() {
  wchar_t value[512];
  DWORD size = sizeof value;
  if (::RegGetValueW(HKEY_CURRENT_USER, kInstallKey, kPhaseValue, RRF_RT_REG_SZ, nullptr, value, &size) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  return std::wstring(value);
}

void set_registry_phase(const std::optional<std::string>& phase) {
  HKEY key = nullptr;
  if (::RegCreateKeyExW(HKEY_CURRENT_USER, kInstallKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) !=
      ERROR_SUCCESS) {
    return;
  }
  if (phase) {
    const std::wstring text = md::win32::to_wide_lossy(*phase);
    ::RegSetValueExW(key, kPhaseValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                     static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
  } else {
    ::RegDeleteValueW(key, kPhaseValue);
  }
  ::RegCloseKey(key);
}

// Copies what a file gained since the last call to `to`.
class Follower {
 public:
  Follower(const std::wstring& path, HANDLE to) : to_(to) {
    file_ = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  Follower(const Follower&) = delete;
  Follower& operator=(const Follower&) = delete;
  ~Follower() {
    if (file_ != INVALID_HANDLE_VALUE) ::CloseHandle(file_);
  }

  void pump() {
    if (file_ == INVALID_HANDLE_VALUE) return;
    char buffer[64 * 1024];
    DWORD got = 0;
    while (::ReadFile(file_, buffer, sizeof buffer, &got, nullptr) != FALSE && got > 0) {
      DWORD written = 0;
      if (to_ != nullptr && to_ != INVALID_HANDLE_VALUE) ::WriteFile(to_, buffer, got, &written, nullptr);
    }
  }

 private:
  HANDLE file_ = INVALID_HANDLE_VALUE;
  HANDLE to_;
};

bool exists(const std::wstring& path) { return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Relays the output files until the status file appears, and gives its content.
std::optional<std::string> relay_until_done(const std::wstring& folder, const std::wstring& status) {
  constexpr DWORD kChanges = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE;
  HANDLE change = ::FindFirstChangeNotificationW(folder.c_str(), FALSE, kChanges);
  Follower out(folder + L"\\out", ::GetStdHandle(STD_OUTPUT_HANDLE));
  Follower err(folder + L"\\err", ::GetStdHandle(STD_ERROR_HANDLE));
  const ULONGLONG give_up = ::GetTickCount64() + kWaitLimitMs;
  bool done = false;
  while (!done && ::GetTickCount64() < give_up) {
    done = exists(status);  // before the last copy, so nothing written before the end is left behind
    out.pump();
    err.pump();
    if (done) break;
    // A notification may come before the handle is armed again; a short wait covers it.
    if (change != INVALID_HANDLE_VALUE) {
      ::WaitForSingleObject(change, 100);
      ::FindNextChangeNotification(change);
    } else {
      ::Sleep(20);
    }
  }
  if (change != INVALID_HANDLE_VALUE) ::FindCloseChangeNotification(change);
  return done ? read_file(status) : std::nullopt;
}

}  // namespace

// The simulated environment's folder: MORROWDESK_SIM_DIR when set, else the first line of
// "morrowdesk-sim-dir" beside this copy, which the tests write when they install it. The
// elevated program starts its children with a clean environment, so the variable it was
// given does not reach them.
std::string sim_folder() {
  if (const wchar_t* variable = ::_wgetenv(L"MORROWDESK_SIM_DIR"); variable != nullptr && *variable != L'\0') {
    return md::win32::to_utf8_lossy(variable);
  }
  std::wstring path(MAX_PATH, L'\0');
  path.resize(::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
  path.resize(path.find_last_of(L"\\/") + 1);
  std::string text = read_file(path + L"morrowdesk-sim-dir").value_or("");
  if (const auto end = text.find_first_of("\r\n"); end != std::string::npos) text.resize(end);
  return text;
}

int wmain(int argc, wchar_t** argv) {
  const std::string sim_dir = sim_folder();
  if (sim_dir.empty()) return refuse("MORROWDESK_SIM_DIR is not set and no morrowdesk-sim-dir is beside the stand-in");
  const std::string tool = tool_name();
  if (tool != "wsl" && tool != "powershell") return refuse("installed under an unknown name");

  // A folder of this run's own for its status file (and the install phase, for powershell).
  static unsigned serial = 0;
  const std::string run_dir = sim_dir + "/bridge/" + std::to_string(::GetCurrentProcessId()) + "-" +
                              std::to_string(::GetTickCount64()) + "-" + std::to_string(++serial);
  const std::wstring run_folder = windows_path(run_dir);
  make_folders(run_folder);
  const std::string registry_dir = run_dir + "/registry";
  const std::wstring phase_folder = windows_path(registry_dir + "/HKEY_CURRENT_USER/Software/Morrowdesk/Install");
  const std::wstring phase_file = phase_folder + L"\\InstallPhase";
  if (tool == "powershell") {
    make_folders(phase_folder);
    if (const auto phase = registry_phase()) write_file(phase_file, md::win32::to_utf8_lossy(*phase));
  }

  // The output files exist before the Linux side writes them, so they can be followed from the start.
  write_file(run_folder + L"\\out", "");
  write_file(run_folder + L"\\err", "");

  // sh -c SCRIPT sh SIM_DIR REGISTRY_DIR STATUS TOOL ARGS...
  static constexpr char kScript[] =
      "sim=$1 registry=$2 status=$3 tool=$4; shift 4; "
      "PATH=\"$sim/bin:/usr/local/bin:/usr/bin:/bin\" MORROWDESK_SIM_DIR=\"$sim\" "
      "MORROWDESK_REGISTRY_DIR=\"$registry\" \"$sim/bin/$tool\" \"$@\" </dev/null >\"${status%/*}/out\" "
      "2>\"${status%/*}/err\"; "
      "code=$?; printf %s \"$code\" > \"$status.tmp\" && mv \"$status.tmp\" \"$status\"";
  const std::string status = run_dir + "/status";
  std::vector<std::string> words = {"/bin/sh", "-c", kScript, "sh", sim_dir, registry_dir, status, tool};
  for (int i = 1; i < argc; ++i) words.push_back(md::win32::to_utf8_lossy(argv[i]));
  std::wstring command_line = md::win32::to_wide_lossy(md::join_windows_command_line(words));

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process{};
  if (::CreateProcessW(L"Z:\\bin\\sh", command_line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                       &process) == FALSE) {
    return refuse("could not start /bin/sh");
  }
  // Wine's handle for a Linux program tells nothing about it; the status file does.
  if (process.hThread != nullptr) ::CloseHandle(process.hThread);
  if (process.hProcess != nullptr) ::CloseHandle(process.hProcess);

  const auto code = relay_until_done(run_folder, windows_path(status));
  if (!code) return refuse("the simulated program did not end");
  if (tool == "powershell") set_registry_phase(read_file(phase_file));
  return std::atoi(code->c_str());
}
