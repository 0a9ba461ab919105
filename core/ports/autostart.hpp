#pragma once

#include <string>

#include "core/util/result.hpp"

namespace md {

// The launch-at-login registration of the program, and the program file it starts.
class Autostart {
 public:
  virtual ~Autostart() = default;
  virtual Result<bool> is_enabled() = 0;
  virtual Status enable() = 0;
  virtual Status disable() = 0;
  // The program file that launch at login and the resume entry start. On Windows a copy of
  // the running program under Program Files, which only administrators can change, made or
  // brought up to date by this call; elsewhere the running program itself.
  virtual Result<std::string> launch_program() = 0;
  // Morrowdesk is uninstalled: the registration goes, and with it whatever launch_program made.
  virtual Status remove_registration() = 0;
};

}  // namespace md
