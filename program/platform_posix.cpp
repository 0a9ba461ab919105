// The Linux stand-ins of the operating system's services.
#include <memory>
#include <string>

#include "core/app/app.hpp"
#include "core/ports/clock.hpp"
#include "platform/posix/posix_autostart.hpp"
#include "platform/posix/posix_environment.hpp"
#include "platform/posix/posix_files.hpp"
#include "platform/posix/posix_http_client.hpp"
#include "platform/posix/posix_process.hpp"
#include "platform/posix/posix_registry.hpp"
#include "platform/posix/posix_single_instance.hpp"
#include "platform/posix/posix_tcp_connector.hpp"
#include "program/launch.hpp"

namespace md::program {
namespace {

// Does not fail: when the executable's path cannot be read, the bare program name is returned in
// its place, so autostart_ still gets a command.
std::string autostart_command(const md::posix::PosixEnvironment& environment) {
  const auto exe = environment.executable_path();
  return exe.ok() ? exe.value() : std::string("morrowdesk-installer");
}

class PosixServices final : public PlatformServices {
 public:
  // Power is the one service handed in by the caller; the others are members of this object.
  Platform platform(Power& power) override {
    return Platform{registry_, environment_, files_, clock_, autostart_, power, processes_, tcp_, http_};
  }
  Environment& environment() override { return environment_; }
  ProcessLauncher& processes() override { return processes_; }
  SingleInstance& single_instance() override { return guard_; }
  // Reaches the HTTP client alone; started processes and TCP connections are left as they are.
  void cancel_requests() override { http_.cancel_all(); }

 private:
  // Members are built in the order they are declared and destroyed in reverse. registry_ must stay
  // above http_, and environment_ above autostart_, because the later one is constructed from the
  // earlier.
  md::posix::DirectoryRegistry registry_{md::posix::default_registry_root()};
  md::posix::PosixEnvironment environment_;
  md::posix::PosixFileSystem files_;
  md::SystemClock clock_;
  md::posix::XdgAutostart autostart_{autostart_command(environment_)};
  md::posix::PosixProcessLauncher processes_;
  md::posix::PosixTcpConnector tcp_;
  md::posix::CurlHttpClient http_{registry_};
  md::posix::SocketSingleInstance guard_;
};

}  // namespace

std::unique_ptr<PlatformServices> make_platform_services() { return std::make_unique<PosixServices>(); }

}  // namespace md::program
