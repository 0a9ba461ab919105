/*
 * Turns the registry's account of the installed WebView2 Runtime into a loaded library with an
 * entry point, or into text saying why there is none. find_runtime reads up to two hives into
 * records, choose_runtime judges them, and the path in its result is what load_runtime takes; that
 * path is filled in only when the problem is None. Parsing and choosing work on plain values and
 * touch neither registry nor disk, so they can be run on made-up records. Failures travel back as
 * return values, and no mutable state is kept between calls.
 */
#include "shell/win32/webview2_runtime.hpp"

#include <shlobj.h>

#include <charconv>
#include <vector>

#include "platform/win32/win32_desktop_user.hpp"
#include "platform/win32/win32_environment.hpp"
#include "platform/win32/win32_text.hpp"

namespace md::win32 {
namespace {

// Neither key names WOW6432Node: read_string asks for the 32-bit view by flag.
constexpr wchar_t kClientsKey[] = L"SOFTWARE\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
constexpr wchar_t kClientStateKey[] =
    L"SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
// The runtime carries one library per architecture; this program loads the one of its own.
#if defined(_M_ARM64) || defined(__aarch64__)
constexpr wchar_t kArchitectureFolder[] = L"arm64";
#else
constexpr wchar_t kArchitectureFolder[] = L"x64";
#endif
// Three path components; unusable_runtime_note strips the same number to get back to the version
// folder, so the two must change together.
const std::wstring kLibraryInFolder =
    std::wstring(L"EBWebView\\") + kArchitectureFolder + L"\\EmbeddedBrowserWebView.dll";
constexpr char kEntryPoint[] = "CreateWebViewEnvironmentWithOptionsInternal";

// Follows advice to install, repair or update the runtime, which "Until then" refers to; the text
// below it follows a page failure, where no such advice is given.
constexpr std::string_view kWhereActionsAre =
    "Until then every action is in the menu of the Morrowdesk icon in the notification area.";
constexpr std::string_view kWhereActionsAreMeanwhile =
    "Every action is in the menu of the Morrowdesk icon in the notification area.";

bool is_not_installed(const RuntimeVersion& version) { return version == RuntimeVersion{0, 0, 0, 0}; }

bool older_than(const RuntimeVersion& version, const RuntimeVersion& minimum) { return version < minimum; }

// The last component of a folder path, without trailing separators.
std::wstring_view last_component(std::wstring_view folder) {
  while (!folder.empty() && (folder.back() == L'\\' || folder.back() == L'/')) folder.remove_suffix(1);
  const std::size_t slash = folder.find_last_of(L"\\/");
  return slash == std::wstring_view::npos ? folder : folder.substr(slash + 1);
}

// An absolute path on a drive ("C:\...") or a share ("\\server\..."), without "." or ".."
// components: the library is loaded by this path exactly.
bool is_plain_absolute_path(std::wstring_view path) {
  const bool drive = path.size() >= 3 &&
                     ((path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z')) &&
                     path[1] == L':' && (path[2] == L'\\' || path[2] == L'/');
  const bool share = path.starts_with(L"\\\\") && !path.starts_with(L"\\\\?\\") && !path.starts_with(L"\\\\.\\");
  if (!drive && !share) return false;
  std::size_t start = 0;
  // Both separators split, as Windows accepts either. "C:\a\..\b" gives "C:", "a" and "..", and is
  // refused at the third part. Empty parts, such as those before a share's name, pass. After a
  // trailing separator start equals the size, which substr still allows.
  while (start <= path.size()) {
    const std::size_t end = path.find_first_of(L"\\/", start);
    const std::wstring_view part =
        path.substr(start, end == std::wstring_view::npos ? std::wstring_view::npos : end - start);
    if (part == L"." || part == L"..") return false;
    if (end == std::wstring_view::npos) break;
    start = end + 1;
  }
  return true;
}

std::wstring library_in(std::wstring folder) {
  while (!folder.empty() && (folder.back() == L'\\' || folder.back() == L'/')) folder.pop_back();
  return folder + L"\\" + kLibraryInFolder;
}

// What one hive's record offers: a library path and version, or why not.
RuntimeChoice judge_record(const RuntimeRecord& record, bool per_user) {
  // A new choice starts as Missing, so the early return below needs to set nothing but the hive.
  RuntimeChoice choice;
  choice.per_user = per_user;
  const auto installed = parse_runtime_version(record.version);
  const auto in_folder = parse_runtime_version(last_component(record.folder));
  // The recorded version only shows that a runtime is installed: it must parse and not be 0.0.0.0.
  // A record with either value empty fails here too, since an empty text is no version.
  if (!installed || is_not_installed(*installed) || !in_folder || !is_plain_absolute_path(record.folder)) {
    return choice;  // Missing
  }
  choice.version = *in_folder;
  // Arrays compare component by component from the left: 110.0.1587.39 is too old, 110.0.1588.0 is
  // not.
  if (older_than(*in_folder, kMinimumRuntime)) {
    choice.problem = RuntimeChoice::Problem::TooOld;
    return choice;
  }
  choice.problem = RuntimeChoice::Problem::None;
  choice.library = library_in(record.folder);
  return choice;
}

// Asks for the size first, then reads. Any failure, including a value of another type or one that
// outgrew the buffer between the two calls, counts as an absent value.
std::optional<std::wstring> read_string(HKEY hive, const wchar_t* key, const wchar_t* name) {
  DWORD bytes = 0;
  const DWORD flags = RRF_RT_REG_SZ | RRF_SUBKEY_WOW6432KEY;
  if (::RegGetValueW(hive, key, name, flags, nullptr, nullptr, &bytes) != ERROR_SUCCESS) return std::nullopt;
  std::wstring value(bytes / sizeof(wchar_t) + 1, L'\0');
  bytes = static_cast<DWORD>(value.size() * sizeof(wchar_t));
  if (::RegGetValueW(hive, key, name, flags, nullptr, value.data(), &bytes) != ERROR_SUCCESS) return std::nullopt;
  // The byte count returned includes the terminating null, which must go: left in place, it would
  // make the last version component fail to parse.
  value.resize(bytes / sizeof(wchar_t));
  while (!value.empty() && value.back() == L'\0') value.pop_back();
  return value;
}

// Creates `folder` and the folders above it; ERROR_ALREADY_EXISTS is fine.
Status create_folders(const std::wstring& folder) {
  // The error code is the return value here, not GetLastError.
  const int made = ::SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
  if (made == ERROR_SUCCESS || made == ERROR_ALREADY_EXISTS || made == ERROR_FILE_EXISTS) {
    // "Already exists" is also the answer when a plain file has that name, so the attributes
    // decide.
    const DWORD attributes = ::GetFileAttributesW(folder.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return {};
    return fail("the web view's data folder " + to_utf8_lossy(folder) + " is not a folder");
  }
  return fail("the web view's data folder " + to_utf8_lossy(folder) +
              " cannot be created: " + hresult_failure_text(HRESULT_FROM_WIN32(static_cast<DWORD>(made))));
}

}  // namespace

std::optional<RuntimeVersion> parse_runtime_version(std::wstring_view text) {
  RuntimeVersion version{};
  std::size_t part = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = text.find(L'.', start);
    const std::wstring_view digits =
        text.substr(start, dot == std::wstring_view::npos ? std::wstring_view::npos : dot - start);
    // Ten digits at most keep the value within unsigned long long, so from_chars cannot overflow
    // and its result needs no check. The test on part stops a fifth component before it is written
    // past the array. An empty component refuses "", "1..2.3" and a trailing dot.
    if (digits.empty() || digits.size() > 10 || part >= version.size()) return std::nullopt;
    std::string ascii;
    for (const wchar_t c : digits) {
      if (c < L'0' || c > L'9') return std::nullopt;
      ascii += static_cast<char>(c);
    }
    unsigned long long value = 0;
    std::from_chars(ascii.data(), ascii.data() + ascii.size(), value);
    // Ten digits can still exceed 32 bits: 4294967295 passes, 4294967296 does not.
    if (value > 0xFFFFFFFFULL) return std::nullopt;
    version[part++] = static_cast<unsigned>(value);
    if (dot == std::wstring_view::npos) break;
    start = dot + 1;
  }
  // Too few components, such as "1.2.3", end the loop normally and are refused here.
  if (part != version.size()) return std::nullopt;
  return version;
}

std::string runtime_version_text(const RuntimeVersion& version) {
  return std::to_string(version[0]) + "." + std::to_string(version[1]) + "." + std::to_string(version[2]) + "." +
         std::to_string(version[3]);
}

RuntimeChoice choose_runtime(const std::optional<RuntimeRecord>& machine, const std::optional<RuntimeRecord>& user,
                             bool elevated) {
  RuntimeChoice best;  // Missing
  if (machine) {
    best = judge_record(*machine, false);
    if (best.problem == RuntimeChoice::Problem::None) return best;
  }
  if (user && !elevated) {
    RuntimeChoice own = judge_record(*user, true);
    // A usable per-user runtime beats an old machine-wide one. If neither is usable, the machine's
    // TooOld stands, even over a user's Missing, so the window can advise an update; the user's
    // result is reported only when the machine's is Missing.
    if (own.problem == RuntimeChoice::Problem::None || best.problem == RuntimeChoice::Problem::Missing) return own;
  }
  return best;
}

std::optional<RuntimeRecord> read_runtime_record(HKEY hive) {
  auto version = read_string(hive, kClientsKey, L"pv");
  auto folder = read_string(hive, kClientStateKey, L"EBWebView");
  // One value alone still makes a record; judge_record then finds it Missing.
  if (!version && !folder) return std::nullopt;
  return RuntimeRecord{.version = version.value_or(L""), .folder = folder.value_or(L"")};
}

RuntimeChoice find_runtime() {
  const bool elevated = Win32Environment().is_elevated();
  // When elevated, the user's hive is not even read, and choose_runtime would ignore its record
  // anyway.
  return choose_runtime(read_runtime_record(HKEY_LOCAL_MACHINE),
                        elevated ? std::nullopt : read_runtime_record(HKEY_CURRENT_USER), elevated);
}

std::optional<LoadedRuntime> load_runtime(const std::wstring& library, LoadFailure& failure) {
  // Searching the library's own folder requires a fully qualified path, which
  // is_plain_absolute_path has checked for a path from choose_runtime.
  HMODULE module =
      ::LoadLibraryExW(library.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module == nullptr) {
    const DWORD code = ::GetLastError();
    failure.missing = code == ERROR_MOD_NOT_FOUND || code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
    failure.text = "the WebView2 Runtime's library " + to_utf8_lossy(library) +
                   " cannot be loaded: " + hresult_failure_text(HRESULT_FROM_WIN32(code));
    return std::nullopt;
  }
  auto* entry =
      reinterpret_cast<CreateEnvironmentEntry>(reinterpret_cast<void*>(::GetProcAddress(module, kEntryPoint)));
  if (entry == nullptr) {
    // Taken before FreeLibrary, which may overwrite the thread's last error.
    const DWORD code = ::GetLastError();
    ::FreeLibrary(module);
    failure.missing = false;
    failure.text = "the WebView2 Runtime's library " + to_utf8_lossy(library) + " has no " + kEntryPoint + ": " +
                   hresult_failure_text(HRESULT_FROM_WIN32(code));
    return std::nullopt;
  }
  return LoadedRuntime{.module = module, .create = entry};
}

Result<std::wstring> prepare_data_folder(const std::wstring& requested) {
  if (!requested.empty()) {
    // Only a requested folder is created, with its parents; the default below is just a path.
    if (const Status made = create_folders(requested); !made) return fail(made.error());
    return requested;
  }
  const auto local = desktop_local_app_data();
  if (!local) return fail("the web view's data folder cannot be placed: the local application data folder is unknown");
  return *local + L"\\Morrowdesk\\WebView2";
}

std::string missing_runtime_note() {
  return "The WebView2 Runtime is not installed on this computer, so this window cannot show the installer "
         "page.\r\n\r\nInstall the WebView2 Runtime from " +
         std::string(kRuntimeDownloadUrl) + " and start Morrowdesk again. " + std::string(kWhereActionsAre);
}

std::string unusable_runtime_note(const std::wstring& library) {
  std::wstring folder = library;
  for (int up = 0; up < 3; ++up) folder = folder.substr(0, folder.find_last_of(L"\\/"));
  return "The WebView2 Runtime is installed in " + to_utf8_lossy(folder) +
         " but unusable for a 64-bit program: it has no " + to_utf8_lossy(kLibraryInFolder) +
         ", so this window cannot show the installer page.\r\n\r\nRepair or reinstall the WebView2 Runtime from " +
         std::string(kRuntimeDownloadUrl) + " and start Morrowdesk again. " + std::string(kWhereActionsAre);
}

std::string old_runtime_note(const RuntimeVersion& found) {
  return "The WebView2 Runtime on this computer is too old (version " + runtime_version_text(found) +
         "; Morrowdesk needs " + runtime_version_text(kMinimumRuntime) +
         " or later), so this window cannot show the installer page.\r\n\r\nUpdate the WebView2 Runtime from " +
         std::string(kRuntimeDownloadUrl) + " and start Morrowdesk again. " + std::string(kWhereActionsAre);
}

std::string page_failure_note(std::string_view what, HRESULT result) {
  return page_failure_note(what, hresult_failure_text(result));
}

std::string page_failure_note(std::string_view what, std::string_view reason) {
  std::string note = "The installer page cannot be shown: ";
  note.append(what);
  if (!reason.empty()) note.append(": ").append(reason);
  // A reason that already ends in a full stop does not get a second one; an empty reason leaves
  // out the colon as well.
  if (!note.ends_with('.')) note += '.';
  note.append("\r\n\r\n").append(kWhereActionsAreMeanwhile);
  return note;
}

}  // namespace md::win32
