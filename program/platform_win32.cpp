// The Windows services of the program: the registry, WinHTTP, Winsock, processes with hidden
// windows, a logon task that starts the program's copy under Program Files for launch at login,
// and the named-mutex guard.
#include <windows.h>

#include <memory>
#include <string>

#include "core/app/app.hpp"
#include "core/context/settings_defaults.hpp"
#include "core/ports/clock.hpp"
#include "platform/win32/win32_autostart.hpp"
#include "platform/win32/win32_environment.hpp"
#include "platform/win32/win32_files.hpp"
#include "platform/win32/win32_http_client.hpp"
#include "platform/win32/win32_process_launcher.hpp"
#include "platform/win32/win32_registry.hpp"
#include "platform/win32/win32_single_instance.hpp"
#include "platform/win32/win32_tcp_connector.hpp"
#include "program/launch.hpp"

namespace md::program {
namespace {

// A build configured for tests, running under Wine; a release build never is one.
bool wine_test_build() {
  if (!defaults::kTestSettings) return false;
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// Wine keeps no rights of files but the Unix mode and gives every file to the signed-in user,
// so no folder there is for administrators alone and the copy would always be refused. A build
// configured for tests, running under Wine, lets that user stand in for the administrators.
std::wstring copy_trusted_sid() {
  if (!wine_test_build()) return {};
  auto sid = md::win32::current_user_sid();
  return sid ? sid.value() : std::wstring();
}

class Win32Services final : public PlatformServices {
 public:
  Platform platform(Power& power) override {
    return Platform{registry_, environment_, files_, clock_, autostart_, power, processes_, tcp_, http_};
  }
  Environment& environment() override { return environment_; }
  ProcessLauncher& processes() override { return processes_; }
  SingleInstance& single_instance() override { return guard_; }
  void cancel_requests() override { http_.cancel_all(); }

 private:
  md::win32::Win32Registry registry_;
  md::win32::Win32Environment environment_;
  md::win32::Win32FileSystem files_;
  md::SystemClock clock_;
  // Launch at login starts the copy under Program Files, made from this program.
  md::win32::Win32Autostart autostart_{md::win32::ProgramCopy({}, copy_trusted_sid()),
                                       md::win32::make_system_task_scheduler()};
  // Wine has no unelevated desktop user to start wsl as (see Win32ProcessLauncher).
  md::win32::Win32ProcessLauncher processes_{wine_test_build()};
  md::win32::Win32TcpConnector tcp_;
  md::win32::WinHttpClient http_{registry_};
  md::win32::Win32SingleInstance guard_;
};

}  // namespace

std::unique_ptr<PlatformServices> make_platform_services() { return std::make_unique<Win32Services>(); }

}  // namespace md::program
