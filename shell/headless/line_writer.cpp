#include "shell/headless/line_writer.hpp"

#include <unistd.h>

#include <cstdio>

#include "platform/posix/posix_files.hpp"

namespace md::headless {

namespace {

std::string to_line(const Json& object) {
  // Texts from outside may hold invalid UTF-8; they are written with replacement
  // characters rather than stopping the program.
  std::string line = object.dump(-1, ' ', false, Json::error_handler_t::replace);
  line.push_back('\n');
  return line;
}

}  // namespace

void LineWriter::write(const Json& object) {
  const std::string line = to_line(object);
  std::lock_guard lock(mutex_);
  if (!closed_) (void)posix::write_all(fd_, line);
}

void LineWriter::write_last(const Json& object) {
  const std::string line = to_line(object);
  std::lock_guard lock(mutex_);
  if (!closed_) (void)posix::write_all(fd_, line);
  closed_ = true;
}

void report(std::string_view text) {
  std::string line(text);
  if (line.empty() || line.back() != '\n') line.push_back('\n');
  (void)posix::write_all(STDERR_FILENO, line);
}

}  // namespace md::headless
