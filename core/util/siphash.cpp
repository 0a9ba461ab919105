/*
 * Computes SipHash-1-3 as a stream: writes gather bytes into eight-byte blocks, each full block is
 * mixed into the four-word state, and finish closes a copy of that state with the leftover bytes
 * and the length.
 */
#include "core/util/siphash.hpp"

namespace md {
namespace {

constexpr std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

void sip_round(std::array<std::uint64_t, 4>& v) {
  v[0] += v[1];
  v[1] = rotl(v[1], 13);
  v[1] ^= v[0];
  v[0] = rotl(v[0], 32);
  v[2] += v[3];
  v[3] = rotl(v[3], 16);
  v[3] ^= v[2];
  v[0] += v[3];
  v[3] = rotl(v[3], 21);
  v[3] ^= v[0];
  v[2] += v[1];
  v[1] = rotl(v[1], 17);
  v[1] ^= v[2];
  v[2] = rotl(v[2], 32);
}

}  // namespace

SipHasher13::SipHasher13(std::uint64_t k0, std::uint64_t k1)
    : v_{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
         k1 ^ 0x7465646279746573ULL} {}

void SipHasher13::compress(std::uint64_t block) {
  v_[3] ^= block;
  sip_round(v_);
  v_[0] ^= block;
}

void SipHasher13::write(const std::uint8_t* bytes, std::size_t size) {
  length_ += size;
  for (std::size_t i = 0; i < size; ++i) {
    // The first byte lands in the lowest bits, so bytes 01 02 give 0x0201 whatever the machine's
    // byte order.
    tail_ |= std::uint64_t{bytes[i]} << (8 * tail_size_);
    if (++tail_size_ == 8) {
      compress(tail_);
      tail_ = 0;
      tail_size_ = 0;
    }
  }
}

void SipHasher13::write(std::string_view bytes) {
  for (const char c : bytes) write_u8(static_cast<std::uint8_t>(c));
}

void SipHasher13::write_u32_le(std::uint32_t value) {
  for (int i = 0; i < 4; ++i) write_u8(static_cast<std::uint8_t>(value >> (8 * i)));
}

std::uint64_t SipHasher13::finish() const {
  // Works on a copy, so writing can go on after a result is taken.
  std::array<std::uint64_t, 4> v = v_;
  // The last block: the remaining bytes and, in the top byte, the length modulo 256.
  const std::uint64_t last = tail_ | ((length_ & 0xff) << 56);
  // For "abc" the last block is 0x0300000000636261; tail_ holds at most seven bytes, so the top
  // byte is free.
  v[3] ^= last;
  sip_round(v);
  v[0] ^= last;
  v[2] ^= 0xff;
  for (int i = 0; i < 3; ++i) sip_round(v);
  return v[0] ^ v[1] ^ v[2] ^ v[3];
}

}  // namespace md
