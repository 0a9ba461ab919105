#pragma once

#include <string>
#include <string_view>

namespace md::utf8 {

// True when the bytes are well-formed UTF-8 (no overlongs, surrogates or values past U+10FFFF).
bool is_valid(std::string_view bytes);

// Decodes the bytes, replacing every invalid sequence by U+FFFD the way a lossy
// UTF-8 reader does (one replacement per maximal invalid prefix).
std::string decode_lossy(std::string_view bytes);

// White space as Unicode defines it (the White_Space property).
bool is_space(char32_t code_point);

// Removes Unicode white space at both ends. The input must be valid UTF-8.
std::string_view trim(std::string_view text);

// Reads one code point at `pos` of valid UTF-8 and advances `pos` past it.
char32_t next_code_point(std::string_view text, std::size_t& pos);

// The length of valid UTF-8 text as Windows counts it: UTF-16 code units (two for a code
// point past U+FFFF, one for any other).
std::size_t utf16_length(std::string_view text);

}  // namespace md::utf8
