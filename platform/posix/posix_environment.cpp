/*
 * Answers questions about the running process and its user's folders from environment variables,
 * /proc and process ids. Folder lookups treat an empty variable as unset and go on to their
 * fallback, while variable() reports an empty value as present.
 */
#include "platform/posix/posix_environment.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

#include "core/text/utf8.hpp"
#include "platform/posix/posix_errors.hpp"

namespace md::posix {
namespace {

std::optional<std::string> non_empty(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

// `rest` brings its own leading slash: HOME=/home/u with "/.config" gives /home/u/.config.
std::optional<std::string> below_home(const char* rest) {
  auto home = non_empty("HOME");
  if (!home) return std::nullopt;
  return *home + rest;
}

}  // namespace

std::optional<std::string> PosixEnvironment::variable(std::string_view name) const {
  // getenv needs a terminated string, which a string_view does not promise, hence the copy.
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::string PosixEnvironment::temp_dir() const { return non_empty("TMPDIR").value_or("/tmp"); }

std::optional<std::string> PosixEnvironment::appdata_dir() const {
  if (auto appdata = non_empty("APPDATA")) return appdata;
  return xdg_config_home();
}

Result<std::string> PosixEnvironment::executable_path() const {
  std::vector<char> buffer(4096);
  const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (n < 0) return fail(errno_text(errno));
  // readlink cuts a long target silently and adds no terminator, so a completely filled buffer
  // counts as cut off: 4095 bytes is the longest path accepted, and the string below is built from
  // the returned length.
  if (static_cast<std::size_t>(n) >= buffer.size()) return fail("path too long");
  std::string path(buffer.data(), static_cast<std::size_t>(n));
  if (!utf8::is_valid(path)) return fail(FailureKind::ExePathNotUtf8);
  return path;
}

bool PosixEnvironment::is_elevated() const { return ::geteuid() == 0; }

std::uint32_t PosixEnvironment::process_id() const { return static_cast<std::uint32_t>(::getpid()); }

std::optional<std::string> xdg_config_home() {
  if (auto dir = non_empty("XDG_CONFIG_HOME")) return dir;
  return below_home("/.config");
}

std::optional<std::string> xdg_data_home() {
  if (auto dir = non_empty("XDG_DATA_HOME")) return dir;
  return below_home("/.local/share");
}

}  // namespace md::posix
