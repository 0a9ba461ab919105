/*
 * Produces repeatable random texts by drawing a kind, a length and then the contents of each text
 * from one seeded generator.
 */
#include "support/random_texts.hpp"

#include <random>

namespace md::test {

std::vector<std::string> random_texts(std::size_t count, const std::vector<std::string>& pieces) {
  static const std::vector<std::string> kShellPieces = {"'", "\"", "\\", "$", "`",  "(",  ")",  "!", "*", "?", "[",
                                                        "]", "{",  "}",  "~", " ",  "\t", "\n", ";", "&", "|", "<",
                                                        ">", "#",  "é",  "✓", "安", "😀",  "a",  "Z", "0"};
  const std::vector<std::string>& from = pieces.empty() ? kShellPieces : pieces;
  std::mt19937 random(20261216);
  // Counts draws, not bytes: a raw draw adds one byte, while a piece may add several.
  std::uniform_int_distribution<int> length(0, 40);
  std::uniform_int_distribution<int> byte(1, 255);
  // The upper bound is inclusive, and the fallback list keeps size() - 1 from wrapping round when
  // no pieces are given.
  std::uniform_int_distribution<std::size_t> piece(0, from.size() - 1);
  std::bernoulli_distribution raw_bytes(0.3);
  std::vector<std::string> texts;
  for (std::size_t i = 0; i < count; ++i) {
    // Chosen once per text, so raw bytes and pieces are never mixed in one.
    const bool raw = raw_bytes(random);
    std::string text;
    for (int n = length(random); n > 0; --n) {
      if (raw) {
        text.push_back(static_cast<char>(byte(random)));
      } else {
        text += from[piece(random)];
      }
    }
    texts.push_back(std::move(text));
  }
  return texts;
}

}  // namespace md::test
