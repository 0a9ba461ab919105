// The simulated environment hands every install command to a real PowerShell (pwsh). Without
// one, every test of this program is skipped, with the reason, except under CI (CI=true),
// where they run and fail.

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace {

bool executable(const std::string& path) { return !path.empty() && ::access(path.c_str(), X_OK) == 0; }

// On PATH, else in ~/.dotnet/tools, where scripts/install-deps.sh puts it (as sim/simctl looks).
bool pwsh_found() {
  const char* path = std::getenv("PATH");
  std::string_view rest = path != nullptr ? path : "";
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    const std::string_view entry = rest.substr(0, colon);
    if (!entry.empty() && executable(std::string(entry) + "/pwsh")) return true;
    rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
  }
  const char* home = std::getenv("HOME");
  return home != nullptr && executable(std::string(home) + "/.dotnet/tools/pwsh");
}

class PwshRequired : public testing::Environment {
 public:
  void SetUp() override {
    if (pwsh_found()) return;
    const char* ci = std::getenv("CI");
    if (ci != nullptr && std::string_view(ci) == "true") {
      FAIL() << "no pwsh on PATH or in ~/.dotnet/tools (scripts/install-deps.sh installs it)";
    }
    GTEST_SKIP() << "no pwsh for the simulated environment (scripts/install-deps.sh installs it where dotnet is)";
  }
};

[[maybe_unused]] testing::Environment* const kPwshRequired = testing::AddGlobalTestEnvironment(new PwshRequired);

}  // namespace
