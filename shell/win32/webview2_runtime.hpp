#pragma once

// The installed WebView2 Runtime: where it is, whether this program may use it, and how it is
// loaded. The program carries no loader library of its own and loads nothing from its own
// folder (it is usually run from Downloads, which any unelevated process can write to): it
// reads the runtime's registry entries, checks the version and loads the runtime's library
// by its full path.
//
// The lookup rules, as of WebView2 SDK 1.0.3719.77 (its runtime is 144.0.3719.77), from
// Microsoft's documentation of how to detect an installed runtime and the entries the runtime
// writes (tested here against a stand-in runtime under Wine; README lists what to check on a
// real machine):
// - The Evergreen Runtime records itself under the stable channel's client id
//   {F3017226-FE2A-4295-8BDF-00C3A9A7E4C5} in the 32-bit view of the registry:
//   Clients\{id} value "pv" is the installed version (documented; absent, empty or 0.0.0.0
//   means not installed) and ClientState\{id} value "EBWebView" is the folder of that
//   version (C:\Program Files (x86)\Microsoft\EdgeWebView\Application\<version>), under
//   SOFTWARE\Microsoft\EdgeUpdate of HKEY_LOCAL_MACHINE (machine-wide) or HKEY_CURRENT_USER
//   (a per-user runtime).
// - Machine-wide first. An elevated program accepts only the machine-wide runtime: its
//   folder and registry entries are writable by administrators only, whereas a per-user
//   runtime lives where the user's unelevated processes write.
// - The library is <folder>\EBWebView\<architecture>\EmbeddedBrowserWebView.dll, x64 for this
//   program (arm64 for an ARM64 build); a runtime without it is installed but unusable here. Its
//   entry point
//   CreateWebViewEnvironmentWithOptionsInternal takes the same arguments as the SDK's
//   CreateCoreWebView2EnvironmentWithOptions, after a flag (check for a running browser
//   process: true) and the runtime kind (0: an installed runtime).
// - The folder's last component must be a version, at least kMinimumRuntime: the page is
//   served from a custom scheme, which came with runtime 110.0.1587.

#include <windows.h>
#include <WebView2.h>

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "core/util/result.hpp"

namespace md::win32 {

using RuntimeVersion = std::array<unsigned, 4>;

// The oldest runtime the host works with.
inline constexpr RuntimeVersion kMinimumRuntime{110, 0, 1587, 40};

// Where the WebView2 Runtime is downloaded; named in the window when none is installed.
inline constexpr std::string_view kRuntimeDownloadUrl = "https://developer.microsoft.com/microsoft-edge/webview2/";

// "a.b.c.d" with four decimal numbers, each below 2^32; nothing else.
std::optional<RuntimeVersion> parse_runtime_version(std::wstring_view text);
std::string runtime_version_text(const RuntimeVersion& version);

// One hive's record of the runtime: the values "pv" and "EBWebView" as the registry holds
// them (absent values empty).
struct RuntimeRecord {
  std::wstring version;
  std::wstring folder;
};

// The runtime chosen, or why there is none that this program may use.
struct RuntimeChoice {
  enum class Problem { None, Missing, TooOld };
  Problem problem = Problem::Missing;
  std::wstring library;      // full path of the runtime's library (Problem::None)
  RuntimeVersion version{};  // the version found (Problem::None, Problem::TooOld)
  bool per_user = false;     // from HKEY_CURRENT_USER
};

// The rules above, on what the registry holds: the machine-wide record first, then (only
// when not elevated) the user's.
RuntimeChoice choose_runtime(const std::optional<RuntimeRecord>& machine, const std::optional<RuntimeRecord>& user,
                             bool elevated);

// Reads one hive's record; nothing when the runtime's keys are not there.
std::optional<RuntimeRecord> read_runtime_record(HKEY hive);

// The runtime this process may use, from the registry.
RuntimeChoice find_runtime();

// The runtime's entry point (see above).
using CreateEnvironmentEntry = HRESULT(STDMETHODCALLTYPE*)(bool check_running_instance, int runtime_kind,
                                                           PCWSTR user_data_folder, IUnknown* options,
                                                           ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);

struct LoadedRuntime {
  HMODULE module = nullptr;  // kept loaded for the life of the process
  CreateEnvironmentEntry create = nullptr;
};

// Loads the library by its full path (its own folder for its dependencies, then the system
// folder) and finds the entry point. The error names the path, the system's reason and its
// code; `missing` tells a library that is not there from one that would not load.
struct LoadFailure {
  bool missing = false;
  std::string text;
};
std::optional<LoadedRuntime> load_runtime(const std::wstring& library, LoadFailure& failure);

// The web view's profile (the page keeps its language in local storage). The runtime runs
// its browser processes as the desktop's user at medium integrity, also for an elevated
// host, so the folder must be one that user writes: the desktop user's
// %LOCALAPPDATA%\Morrowdesk\WebView2, which the runtime creates itself; this process
// neither creates it nor sets rights on it. (A folder private to administrators is refused
// to the browser, and the page never appears.) What the browser sends comes from a process
// of lower integrity; the host checks its sender and treats it as outside input.
// `requested`, when not empty, is used as it is (tests), only created.
Result<std::wstring> prepare_data_folder(const std::wstring& requested);

// The notes the window shows instead of the page, also written to standard error.
std::string missing_runtime_note();
// The note for a runtime whose folder lacks the library of this program's architecture
// (`library`, the path looked for): it is installed, but not for this program.
std::string unusable_runtime_note(const std::wstring& library);
std::string old_runtime_note(const RuntimeVersion& found);
// "The installer page cannot be shown: <what>: <system message> (0x...)." and where the
// actions are meanwhile.
std::string page_failure_note(std::string_view what, HRESULT result);
std::string page_failure_note(std::string_view what, std::string_view reason);

}  // namespace md::win32
