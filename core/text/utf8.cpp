/*
 * Checks, repairs and measures UTF-8 held in plain byte strings. is_valid and decode_lossy share
 * sequence_length, which judges one sequence at a time and accepts any bytes. trim,
 * next_code_point and utf16_length do no such checking, so text from outside has to pass through
 * one of the first two before it reaches them.
 */
#include "core/text/utf8.hpp"

#include <cstdint>

namespace md::utf8 {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

std::uint8_t byte_at(std::string_view s, std::size_t i) { return static_cast<std::uint8_t>(s[i]); }

bool is_continuation(std::uint8_t b) { return (b & 0xC0U) == 0x80U; }

// Length of the valid sequence starting at `i`, or the number of bytes that form the
// maximal invalid prefix (at least 1) negated.
long sequence_length(std::string_view s, std::size_t i) {
  const std::uint8_t lead = byte_at(s, i);
  if (lead < 0x80U) return 1;
  // need counts the continuation bytes still to come, while lo and hi bound the first of them,
  // where the special lead bytes are stricter.
  std::size_t need = 0;
  std::uint8_t lo = 0x80U;
  std::uint8_t hi = 0xBFU;
  if (lead >= 0xC2U && lead <= 0xDFU) {
    need = 1;
  } else if (lead == 0xE0U) {
    need = 2;
    // A lower second byte would encode a value under U+0800, which fits in two bytes.
    lo = 0xA0U;
  } else if (lead == 0xEDU) {
    need = 2;
    // ED A0 and above would encode the surrogates U+D800 to U+DFFF.
    hi = 0x9FU;
  } else if (lead >= 0xE1U && lead <= 0xEFU) {
    need = 2;
  } else if (lead == 0xF0U) {
    need = 3;
    // A lower second byte would encode a value under U+10000, which fits in three bytes.
    lo = 0x90U;
  } else if (lead >= 0xF1U && lead <= 0xF3U) {
    need = 3;
  } else if (lead == 0xF4U) {
    need = 3;
    // F4 90 would already be past U+10FFFF.
    hi = 0x8FU;
  } else {
    return -1;
  }
  for (std::size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) return -static_cast<long>(k);
    const std::uint8_t b = byte_at(s, i + k);
    const bool ok = (k == 1) ? (b >= lo && b <= hi) : is_continuation(b);
    // The offending byte is not counted, so it is examined again as a possible start: E2 41 yields
    // -1, and decode_lossy then keeps the "A" after one replacement.
    if (!ok) return -static_cast<long>(k);
  }
  return static_cast<long>(need + 1);
}

}  // namespace

bool is_valid(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    if (byte_at(bytes, i) < 0x80U) {
      ++i;
      continue;
    }
    const long n = sequence_length(bytes, i);
    if (n < 0) return false;
    i += static_cast<std::size_t>(n);
  }
  return true;
}

std::string decode_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const long n = sequence_length(bytes, i);
    if (n > 0) {
      out.append(bytes.substr(i, static_cast<std::size_t>(n)));
      i += static_cast<std::size_t>(n);
    } else {
      out.append(kReplacement);
      i += static_cast<std::size_t>(-n);
    }
  }
  return out;
}

bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

char32_t next_code_point(std::string_view text, std::size_t& pos) {
  const std::uint8_t lead = byte_at(text, pos);
  std::size_t len = 1;
  char32_t cp = lead;
  if (lead >= 0xF0U) {
    len = 4;
    cp = lead & 0x07U;
  } else if (lead >= 0xE0U) {
    len = 3;
    cp = lead & 0x0FU;
  } else if (lead >= 0xC0U) {
    len = 2;
    cp = lead & 0x1FU;
  }
  // Each continuation byte adds six bits: E2 82 AC goes from 0x02 to 0x82 to 0x20AC. The size test
  // prevents reading past the end, but pos still advances by the full length.
  for (std::size_t k = 1; k < len && pos + k < text.size(); ++k) {
    cp = (cp << 6U) | (byte_at(text, pos + k) & 0x3FU);
  }
  pos += len;
  return cp;
}

std::string_view trim(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t next = begin;
    if (!is_space(next_code_point(text, next))) break;
    begin = next;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Walks back over continuation bytes to the lead byte, since code points can only be decoded
    // forwards.
    std::size_t start = end - 1;
    while (start > begin && is_continuation(byte_at(text, start))) --start;
    std::size_t pos = start;
    if (!is_space(next_code_point(text, pos))) break;
    end = start;
  }
  // The result points into the caller's text and must not outlive it. For all-blank text begin has
  // reached the end, so it is empty.
  return text.substr(begin, end - begin);
}

std::size_t utf16_length(std::string_view text) {
  std::size_t units = 0;
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if ((b & 0xC0U) == 0x80U) continue;  // a continuation byte
    units += b >= 0xF0U ? 2 : 1;
  }
  return units;
}

}  // namespace md::utf8
