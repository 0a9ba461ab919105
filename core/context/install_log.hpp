#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace md {

class AppendFile;
class Clock;
class FileSystem;

inline constexpr std::string_view kInstallLogFileName = "morrowdesk_install.log";

// "[" + whole seconds since 1970 + "] " + text + "\n"; a clock before 1970 gives 0.
std::string format_install_log_line(std::chrono::system_clock::time_point now, std::string_view text);

// The process-wide install log: one file in the temporary directory, shared by every
// run of the program and only ever appended to.
class InstallLog {
 public:
  using Diagnostics = std::function<void(std::string_view)>;

  InstallLog(FileSystem& files, const Clock& clock, std::string path, Diagnostics diagnostics);
  ~InstallLog();
  InstallLog(const InstallLog&) = delete;
  InstallLog& operator=(const InstallLog&) = delete;

  [[nodiscard]] const std::string& path() const { return path_; }

  // Opens the file for appending (once per process). A failure is silent: the program
  // then runs without a log file.
  void open();
  [[nodiscard]] bool is_open();
  // Writes one time-stamped line at once; lines of different threads never mix.
  // Skipped while the file is not open; write errors are ignored.
  void append(std::string_view text);

 private:
  FileSystem& files_;
  const Clock& clock_;
  std::string path_;
  Diagnostics diagnostics_;
  std::mutex mutex_;
  std::unique_ptr<AppendFile> file_;
};

}  // namespace md
