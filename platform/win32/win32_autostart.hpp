#pragma once

#include <string>

#include "core/ports/autostart.hpp"

namespace md::win32 {

// Launch at login as a value of the current user's Run key whose text is the quoted
// program path; enabled means the value exists.
class Win32Autostart final : public Autostart {
 public:
  static constexpr const char* kRunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
  static constexpr const char* kValueName = "Morrowdesk";

  // `value_name` is fixed for the product; tests pass their own so as not to touch it.
  explicit Win32Autostart(std::string executable, std::string value_name = kValueName);

  Result<bool> is_enabled() override;
  Status enable() override;
  Status disable() override;

  // The text stored in the Run value: the program path in double quotes.
  [[nodiscard]] std::string command_line() const;

 private:
  std::string executable_;
  std::string value_name_;
};

}  // namespace md::win32
