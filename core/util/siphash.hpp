#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace md {

// SipHash-1-3 (one compression round per message block, three finalisation rounds)
// with a 64-bit result. Bytes may be fed in any number of pieces: the result is the
// hash of all of them one after another.
class SipHasher13 {
 public:
  SipHasher13(std::uint64_t k0, std::uint64_t k1);

  void write(const std::uint8_t* bytes, std::size_t size);
  void write(std::string_view bytes);
  void write_u8(std::uint8_t value) { write(&value, 1); }
  // Four bytes, least significant first.
  void write_u32_le(std::uint32_t value);

  // The hash of everything written so far; more bytes may follow.
  [[nodiscard]] std::uint64_t finish() const;

 private:
  void compress(std::uint64_t block);

  std::array<std::uint64_t, 4> v_{};
  std::uint64_t tail_ = 0;     // bytes not yet forming a whole block, least significant first
  std::size_t tail_size_ = 0;  // 0..7
  std::uint64_t length_ = 0;   // bytes written in all
};

}  // namespace md
