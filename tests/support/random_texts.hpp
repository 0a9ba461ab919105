#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace md::test {

// The same texts on every run (a fixed seed): up to 40 bytes each, either any bytes but NUL
// or drawn from shell syntax and UTF-8 (`pieces`, or the shell's own when none are given).
std::vector<std::string> random_texts(std::size_t count, const std::vector<std::string>& pieces = {});

}  // namespace md::test
