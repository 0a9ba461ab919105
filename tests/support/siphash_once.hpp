#pragma once

#include <cstdint>
#include <string_view>

#include "core/util/siphash.hpp"

namespace md {

// SipHash-1-3 of `bytes` under the key (k0, k1) in one call, for comparing with published
// values and with what the program computes piece by piece.
inline std::uint64_t siphash13(std::uint64_t k0, std::uint64_t k1, std::string_view bytes) {
  SipHasher13 hasher(k0, k1);
  hasher.write(bytes);
  return hasher.finish();
}

}  // namespace md
