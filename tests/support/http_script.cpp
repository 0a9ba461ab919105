/*
 * Splits a log's text into lines and removes a leading bracketed stamp, so "[12:00] started"
 * becomes "started".
 */
#include "support/http_script.hpp"

namespace md::test {

std::vector<std::string> log_texts(const std::string& content) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < content.size()) {
    std::size_t end = content.find('\n', start);
    // A last line without a line end still counts.
    if (end == std::string::npos) end = content.size();
    std::string line = content.substr(start, end - start);
    if (line.starts_with('[')) {
      if (const std::size_t close = line.find("] "); close != std::string::npos) line.erase(0, close + 2);
    }
    lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

}  // namespace md::test
