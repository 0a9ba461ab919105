/*
 * Plays the part of started programs without starting any. A start is recorded, the test's script
 * turns it into a FakeRun, and the process object made from that serves the output, the exit code
 * and the failures. For a hanging run the process and its output readers share one Hang, on which
 * they block until terminate releases them together. The launcher shares its termination counter
 * with the processes it hands out, so the count stays valid whichever goes first.
 */
#include "support/fake_processes.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstring>

namespace md::test {
namespace {

class BytesReader final : public PipeReader {
 public:
  // A chunk of 0 is raised to 1, because a read that returns 0 bytes means the end of the output.
  BytesReader(std::string bytes, std::size_t chunk)
      : bytes_(std::move(bytes)), chunk_(std::max<std::size_t>(chunk, 1)) {}
  Result<std::size_t> read(char* buffer, std::size_t size) override {
    // The smallest of the three limits wins. Ten bytes with a chunk of 4 and a large buffer come
    // out as 4, 4 and 2, and then 0 for the end.
    const std::size_t n = std::min({size, chunk_, bytes_.size() - pos_});
    std::memcpy(buffer, bytes_.data() + pos_, n);
    pos_ += n;
    return n;
  }

 private:
  std::string bytes_;
  std::size_t chunk_;
  std::size_t pos_ = 0;
};

// The life of a program that never answers: it ends only when terminated.
class Hang {
 public:
  explicit Hang(std::shared_ptr<std::atomic<std::size_t>> terminations) : terminations_(std::move(terminations)) {}
  void end() {
    const std::lock_guard lock(mutex_);
    // Counts the program once, however often it is terminated.
    if (!ended_) ++*terminations_;
    ended_ = true;
    // Wakes all waiters, since a wait and the readers of both outputs can be blocked at the same
    // time.
    changed_.notify_all();
  }
  void wait_for_end() {
    std::unique_lock lock(mutex_);
    // Testing the flag lets a waiter that comes after the end return at once, and ignores spurious
    // wake-ups.
    changed_.wait(lock, [this] { return ended_; });
  }

 private:
  std::shared_ptr<std::atomic<std::size_t>> terminations_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool ended_ = false;
};

// Hands out its bytes, then holds the pipe open until the program ends.
class HangingReader final : public PipeReader {
 public:
  HangingReader(std::unique_ptr<PipeReader> bytes, std::shared_ptr<Hang> hang)
      : bytes_(std::move(bytes)), hang_(std::move(hang)) {}
  Result<std::size_t> read(char* buffer, std::size_t size) override {
    const Result<std::size_t> n = bytes_->read(buffer, size);
    // Errors and bytes pass straight through; only the end of the bytes leads to the wait.
    if (!n || n.value() > 0) return n;
    hang_->wait_for_end();
    return std::size_t{0};
  }

 private:
  std::unique_ptr<PipeReader> bytes_;
  std::shared_ptr<Hang> hang_;
};

class NullWriter final : public PipeWriter {
 public:
  Status write(std::string_view /*bytes*/) override { return {}; }
  void close() override {}
};

class FakeProcess final : public Process {
 public:
  FakeProcess(FakeRun run, const ProcessSpec& spec, const std::shared_ptr<std::atomic<std::size_t>>& terminations)
      : run_(std::move(run)), spec_(spec) {
    // Stays null for a program that does not hang, and the other methods test the pointer to tell
    // the two kinds apart.
    if (run_.hangs) hang_ = std::make_shared<Hang>(terminations);
  }

  std::unique_ptr<PipeReader> take_stdout() override {
    // Null when the output was not piped or was already taken, so the bytes are handed out only
    // once.
    if (spec_.out != Stdio::Pipe || took_out_) return nullptr;
    took_out_ = true;
    return reader(run_.out);
  }
  std::unique_ptr<PipeReader> take_stderr() override {
    if (spec_.err != Stdio::Pipe || took_err_) return nullptr;
    took_err_ = true;
    return reader(run_.err);
  }
  std::unique_ptr<PipeWriter> take_stdin() override {
    if (spec_.in != Stdio::Pipe) return nullptr;
    return std::make_unique<NullWriter>();
  }
  Result<std::int32_t> wait() override {
    // Tested before the hang, so a run with both set fails at once instead of blocking.
    if (run_.wait_error) return fail(*run_.wait_error);
    if (hang_) {
      hang_->wait_for_end();
      // A terminated program ends with 1, whatever exit_code the script gave.
      return 1;
    }
    return run_.exit_code;
  }
  Result<std::optional<std::int32_t>> try_wait() override {
    if (run_.try_wait_error) return fail(*run_.try_wait_error);
    // An empty optional inside a successful result means "still running", which is distinct from a
    // failed query.
    if (run_.ended_when && !run_.ended_when->load()) return std::optional<std::int32_t>();
    return std::optional<std::int32_t>(run_.exit_code);
  }
  Status terminate() override {
    if (hang_) hang_->end();
    return {};
  }

 private:
  std::unique_ptr<PipeReader> reader(const std::string& bytes) const {
    auto plain = std::make_unique<BytesReader>(bytes, run_.chunk);
    if (!hang_) return plain;
    return std::make_unique<HangingReader>(std::move(plain), hang_);
  }

  FakeRun run_;
  ProcessSpec spec_;
  bool took_out_ = false;
  bool took_err_ = false;
  std::shared_ptr<Hang> hang_;
};

}  // namespace

void FakeProcesses::set_script(Script script) {
  std::lock_guard lock(mutex_);
  script_ = std::move(script);
}

Result<std::unique_ptr<Process>> FakeProcesses::start(const ProcessSpec& spec) {
  Script script;
  {
    std::lock_guard lock(mutex_);
    // Recorded before the script is asked, so a start that then fails is listed and counted too.
    started_.push_back(spec);
    // The script is copied and then called without the lock, so it may itself call started() or
    // set_script(); with the lock held that would deadlock.
    script = script_;
  }
  FakeRun run = script ? script(spec) : FakeRun{.start_error = "The system cannot find the file specified."};
  if (run.start_error) return fail(*run.start_error);
  return std::unique_ptr<Process>(std::make_unique<FakeProcess>(std::move(run), spec, terminations_));
}

std::size_t FakeProcesses::terminated() const { return terminations_->load(); }

std::vector<ProcessSpec> FakeProcesses::started() const {
  std::lock_guard lock(mutex_);
  return started_;
}

std::size_t FakeProcesses::count_with(std::string_view text) const {
  std::lock_guard lock(mutex_);
  // Counts programs, not matches: one with the text in two arguments adds 1.
  return static_cast<std::size_t>(std::count_if(started_.begin(), started_.end(), [&](const ProcessSpec& spec) {
    return std::any_of(spec.args.begin(), spec.args.end(),
                       [&](const std::string& arg) { return arg.find(text) != std::string::npos; });
  }));
}

std::string wsl_script(const ProcessSpec& spec) {
  // The empty check also protects back(), which is undefined on an empty list.
  if (spec.program != "wsl" || spec.args.empty()) return {};
  return spec.args.back();
}

}  // namespace md::test
