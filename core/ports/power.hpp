#pragma once

namespace md {

// Keeps the computer awake while the server runs.
class Power {
 public:
  virtual ~Power() = default;
  // true: neither the system nor the display goes to sleep for idleness while the request
  // stands; false: the request is withdrawn. Callers only ever switch it, never repeat it.
  virtual void set_keep_awake(bool on) = 0;
};

}  // namespace md
