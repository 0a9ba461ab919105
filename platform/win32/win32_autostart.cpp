#include "platform/win32/win32_autostart.hpp"

#include <windows.h>

#include "platform/win32/win32_registry.hpp"
#include "platform/win32/win32_text.hpp"

namespace md::win32 {

Win32Autostart::Win32Autostart(std::string executable, std::string value_name)
    : executable_(std::move(executable)), value_name_(std::move(value_name)) {}

std::string Win32Autostart::command_line() const { return "\"" + executable_ + "\""; }

Result<bool> Win32Autostart::is_enabled() {
  Win32Registry registry;
  auto key = registry.open_read(Hive::CurrentUser, kRunKey);
  if (!key) return false;  // no Run key, no entry
  return key->get_string(value_name_).has_value();
}

Status Win32Autostart::enable() {
  Win32Registry registry;
  auto key = registry.create_write(Hive::CurrentUser, kRunKey);
  if (!key) return fail(key.error());
  return key.value()->set_string(value_name_, command_line());
}

Status Win32Autostart::disable() {
  auto run_key = to_wide(kRunKey);
  auto name = to_wide(value_name_);
  if (!run_key) return fail(run_key.error());
  if (!name) return fail(name.error());
  HKEY key = nullptr;
  LSTATUS status = ::RegOpenKeyExW(HKEY_CURRENT_USER, run_key.value().c_str(), 0, KEY_SET_VALUE, &key);
  if (status == ERROR_SUCCESS) {
    status = ::RegDeleteValueW(key, name.value().c_str());
    ::RegCloseKey(key);
  }
  // No Run key or no entry: launch at login is off, as asked.
  if (status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND) return {};
  return fail(system_error_text(static_cast<DWORD>(status)));
}

}  // namespace md::win32
