/*
 * Keeps one append handle behind a mutex and writes time-stamped lines through it. Until `open`
 * has succeeded, `append` drops its text.
 */
#include "core/context/install_log.hpp"

#include "core/ports/clock.hpp"
#include "core/ports/files.hpp"
#include "core/util/diagnostics.hpp"

namespace md {

// The cast cuts off fractions: 1.9 seconds after the epoch gives "[1] text", and five seconds
// before it gives "[0] text".
std::string format_install_log_line(std::chrono::system_clock::time_point now, std::string_view text) {
  const auto since_epoch = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  const long long seconds = since_epoch < 0 ? 0 : static_cast<long long>(since_epoch);
  std::string line = "[" + std::to_string(seconds) + "] ";
  line.reserve(line.size() + text.size() + 1);
  line.append(text);
  line.push_back('\n');
  return line;
}

InstallLog::InstallLog(FileSystem& files, const Clock& clock, std::string path, Diagnostics diagnostics)
    : files_(files), clock_(clock), path_(std::move(path)), diagnostics_(std::move(diagnostics)) {}

InstallLog::~InstallLog() = default;

void InstallLog::open() {
  auto file = files_.open_append(path_);
  if (!file) return;
  {
    std::lock_guard lock(mutex_);
    if (file_) return;  // already open: the new handle is closed
    file_ = std::move(file);
  }
  // Reported after the lock is released: the mutex isn't recursive, so a callback that appended to
  // this log would otherwise deadlock.
  if (diagnostics_) diagnostics_(diagnostic_line("install log: " + path_) + "\n");
}

bool InstallLog::is_open() {
  std::lock_guard lock(mutex_);
  return file_ != nullptr;
}

void InstallLog::append(std::string_view text) {
  // The clock is read under the lock too, so stamps are taken in the order the lines are written.
  std::lock_guard lock(mutex_);
  if (!file_) return;
  (void)file_->write(format_install_log_line(clock_.now(), text));
}

}  // namespace md
