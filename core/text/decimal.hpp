#pragma once

#include <charconv>
#include <concepts>
#include <optional>
#include <string_view>
#include <system_error>

namespace md {

// A whole text of decimal digits as an unsigned number: nothing for an empty text, a
// sign, a blank or any other character, or a value too large for T.
template <std::unsigned_integral T>
std::optional<T> parse_decimal(std::string_view digits) {
  T value{};
  const char* const end = digits.data() + digits.size();
  const auto [stop, error] = std::from_chars(digits.data(), end, value);
  if (error != std::errc{} || stop != end) return std::nullopt;
  return value;
}

}  // namespace md
