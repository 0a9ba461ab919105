// The desktop program where no display can be opened: it ends at once with the fatal
// message instead of hanging or crashing.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "desktop_harness.hpp"

namespace md::test::desktop {
namespace {

namespace fs = std::filesystem;

// Starts the installer as a child process with both display variables empty and GTK held to its
// X11 backend, then judges the run by exit code and error text. The error text is read into memory
// before the temporary directory is removed, and the final checks come after the removal.
TEST(DesktopStart, WithoutADisplayEndsWithFailedToStart) {
  // mkdtemp overwrites the six X characters in place, so this must be a writable array, not a
  // pointer to a literal.
  char pattern[] = "/tmp/morrowdesk-nodisplay-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const fs::path dir = pattern;
  for (const char* sub : {"tmp", "home", "config", "data", "runtime", "registry"}) fs::create_directories(dir / sub);
  const auto env = environment_with({{"DISPLAY", ""},
                                     {"WAYLAND_DISPLAY", ""},
                                     {"GDK_BACKEND", "x11"},
                                     {"TMPDIR", dir / "tmp"},
                                     {"HOME", dir / "home"},
                                     {"XDG_CONFIG_HOME", dir / "config"},
                                     {"XDG_DATA_HOME", dir / "data"},
                                     {"XDG_RUNTIME_DIR", dir / "runtime"},
                                     {"MORROWDESK_REGISTRY_DIR", dir / "registry"}});
  const std::string err_path = dir / "err.txt";
  std::optional<int> code;
  {
    Child program({MORROWDESK_INSTALLER_PATH}, env, dir / "out.txt", err_path);
    ASSERT_TRUE(program.started());
    // Stays empty if the program has not ended within 60 seconds, which the check after the
    // cleanup reports as still running.
    code = program.wait_exit(seconds(60));
  }
  std::ifstream in(err_path);
  std::ostringstream err;
  err << in.rdbuf();
  fs::remove_all(dir);
  ASSERT_TRUE(code.has_value()) << "still running";
  EXPECT_EQ(*code, 1);
  EXPECT_NE(err.str().find("failed to start"), std::string::npos) << err.str();
}

}  // namespace
}  // namespace md::test::desktop
