#pragma once

#include <cstdint>

namespace md {

// Execution-state flags of the keep-awake request, with the operating system's values.
inline constexpr std::uint32_t kEsContinuous = 0x80000000U;
inline constexpr std::uint32_t kEsSystemRequired = 0x00000001U;
inline constexpr std::uint32_t kEsDisplayRequired = 0x00000002U;

class Power {
 public:
  virtual ~Power() = default;
  virtual void set_execution_state(std::uint32_t flags) = 0;
};

}  // namespace md
