#pragma once

#include <string>
#include <string_view>

namespace md {

// A text as one POSIX shell word: enclosed in single quotes, each single quote written as
// '\'' (close, escaped quote, reopen). Every other byte stands for itself, so a shell
// reads back exactly the text, whatever it holds (a text cannot hold a NUL byte).
std::string posix_shell_quote(std::string_view text);

}  // namespace md
