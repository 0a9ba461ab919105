#pragma once

#include "core/util/result.hpp"

namespace md {

// The launch-at-login registration of the program (no extra arguments).
class Autostart {
 public:
  virtual ~Autostart() = default;
  virtual Result<bool> is_enabled() = 0;
  virtual Status enable() = 0;
  virtual Status disable() = 0;
};

}  // namespace md
