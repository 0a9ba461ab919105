#pragma once

#include <string>

#include "core/ports/autostart.hpp"

namespace md::posix {

// Launch at login as an XDG autostart entry; enabled means the entry file exists.
class XdgAutostart final : public Autostart {
 public:
  explicit XdgAutostart(std::string executable);

  Result<bool> is_enabled() override;
  Status enable() override;
  Status disable() override;
  // The executable it was given: on Linux the running program itself is what starts.
  Result<std::string> launch_program() override;
  // The autostart entry goes; nothing else was made.
  Status remove_registration() override;

  // $XDG_CONFIG_HOME/autostart/com.morrowdesk.installer.desktop
  static Result<std::string> entry_path();

 private:
  std::string executable_;
};

// The text of a desktop entry that starts `executable` without arguments.
std::string autostart_entry_text(std::string_view executable);

}  // namespace md::posix
