#pragma once

// Programs as a test scripts them: every start is recorded and answered by a function of
// the test, which says what the program prints, how it ends, or that it cannot start.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/ports/process.hpp"

namespace md::test {

// How one started program behaves.
struct FakeRun {
  std::optional<std::string> start_error;  // the program cannot be started
  std::string out;                         // bytes on standard output
  std::string err;                         // bytes on standard error
  std::size_t chunk = 4096;                // largest piece one read returns
  std::int32_t exit_code = 0;
  // Set for a program that keeps running until the flag is set (try_wait says "running").
  std::shared_ptr<std::atomic<bool>> ended_when;
  std::optional<std::string> try_wait_error;  // the "has it ended" query fails
  std::optional<std::string> wait_error;      // waiting fails
  // A program that never answers: waiting blocks, and its output stays open, until it is
  // terminated; it then ends with exit code 1.
  bool hangs = false;
};

class FakeProcesses final : public ProcessLauncher {
 public:
  using Script = std::function<FakeRun(const ProcessSpec&)>;

  explicit FakeProcesses(Script script = {}) : script_(std::move(script)) {}
  void set_script(Script script);

  Result<std::unique_ptr<Process>> start(const ProcessSpec& spec) override;

  [[nodiscard]] std::vector<ProcessSpec> started() const;
  // Started programs whose arguments contain `text` somewhere.
  [[nodiscard]] std::size_t count_with(std::string_view text) const;
  // How many hanging programs were terminated.
  [[nodiscard]] std::size_t terminated() const;

 private:
  mutable std::mutex mutex_;
  Script script_;
  std::vector<ProcessSpec> started_;
  std::shared_ptr<std::atomic<std::size_t>> terminations_ = std::make_shared<std::atomic<std::size_t>>(0);
};

// The last argument of a WSL command (the script a `bash -c` runs), or "" for others.
std::string wsl_script(const ProcessSpec& spec);

}  // namespace md::test
