/*
 * Switches launch at login by creating or deleting one desktop entry in the user's configuration
 * folder. No flag is kept in memory: the path is worked out from the environment on each call, and
 * the file's presence is the state. Enabling writes the entry under a temporary name and then
 * renames it into place.
 */
#include "platform/posix/posix_autostart.hpp"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "core/context/product.hpp"
#include "platform/posix/posix_environment.hpp"

namespace md::posix {
namespace {

// Exec= quoting of desktop entries: the argument in double quotes with ", `, $ and the
// backslash escaped, a per cent sign doubled (else it starts a field code such as %f),
// and then every backslash doubled by the string-value escaping.
std::string quote_exec_argument(std::string_view arg) {
  std::string quoted = "\"";
  for (const char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted.push_back('\\');
    if (c == '%') quoted.push_back('%');
    quoted.push_back(c);
  }
  quoted.push_back('"');
  // The second pass must follow the first, since it also doubles the backslashes added there: an
  // argument $5% becomes "\$5%%" and then "\\$5%%", and a single backslash ends up as four.
  std::string escaped;
  for (const char c : quoted) {
    if (c == '\\') escaped.push_back('\\');
    escaped.push_back(c);
  }
  return escaped;
}

}  // namespace

std::string autostart_entry_text(std::string_view executable) {
  return "[Desktop Entry]\nType=Application\nName=Morrowdesk\nExec=" + quote_exec_argument(executable) +
         "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
}

XdgAutostart::XdgAutostart(std::string executable) : executable_(std::move(executable)) {}

Result<std::string> XdgAutostart::entry_path() {
  auto config = xdg_config_home();
  if (!config) return fail("no configuration folder: neither XDG_CONFIG_HOME nor HOME is set");
  return *config + "/autostart/" + std::string(kAppIdentifier) + ".desktop";
}

Result<bool> XdgAutostart::is_enabled() {
  auto path = entry_path();
  if (!path) return fail(path.error());
  std::error_code ec;
  // A missing file gives false without setting ec, so only a real lookup error becomes a failure.
  const bool exists = std::filesystem::exists(path.value(), ec);
  if (ec) return fail(ec.message());
  return exists;
}

Status XdgAutostart::enable() {
  auto path = entry_path();
  if (!path) return fail(path.error());
  const std::filesystem::path file(path.value());
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  if (ec) return fail(ec.message());
  const std::filesystem::path temp = file.string() + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << autostart_entry_text(executable_);
    if (!out) return fail("cannot write " + temp.string());
  }
  // Same folder, so the rename replaces an earlier entry in one step.
  std::filesystem::rename(temp, file, ec);
  if (ec) return fail(ec.message());
  return {};
}

Status XdgAutostart::disable() {
  auto path = entry_path();
  if (!path) return fail(path.error());
  std::error_code ec;
  // Removing an absent file sets no error, so disabling twice succeeds.
  std::filesystem::remove(path.value(), ec);
  if (ec) return fail(ec.message());
  return {};
}

Result<std::string> XdgAutostart::launch_program() { return executable_; }

Status XdgAutostart::remove_registration() { return disable(); }

}  // namespace md::posix
