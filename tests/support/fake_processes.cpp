#include "support/fake_processes.hpp"

#include <algorithm>
#include <cstring>

namespace md::test {
namespace {

class BytesReader final : public PipeReader {
 public:
  BytesReader(std::string bytes, std::size_t chunk)
      : bytes_(std::move(bytes)), chunk_(std::max<std::size_t>(chunk, 1)) {}
  Result<std::size_t> read(char* buffer, std::size_t size) override {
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

class NullWriter final : public PipeWriter {
 public:
  Status write(std::string_view /*bytes*/) override { return {}; }
  void close() override {}
};

class FakeProcess final : public Process {
 public:
  FakeProcess(FakeRun run, const ProcessSpec& spec) : run_(std::move(run)), spec_(spec) {}

  std::unique_ptr<PipeReader> take_stdout() override {
    if (spec_.out != Stdio::Pipe || took_out_) return nullptr;
    took_out_ = true;
    return std::make_unique<BytesReader>(run_.out, run_.chunk);
  }
  std::unique_ptr<PipeReader> take_stderr() override {
    if (spec_.err != Stdio::Pipe || took_err_) return nullptr;
    took_err_ = true;
    return std::make_unique<BytesReader>(run_.err, run_.chunk);
  }
  std::unique_ptr<PipeWriter> take_stdin() override {
    if (spec_.in != Stdio::Pipe) return nullptr;
    return std::make_unique<NullWriter>();
  }
  Result<std::int32_t> wait() override {
    if (run_.wait_error) return fail(*run_.wait_error);
    return run_.exit_code;
  }
  Result<std::optional<std::int32_t>> try_wait() override {
    if (run_.try_wait_error) return fail(*run_.try_wait_error);
    if (run_.ended_when && !run_.ended_when->load()) return std::optional<std::int32_t>();
    return std::optional<std::int32_t>(run_.exit_code);
  }

 private:
  FakeRun run_;
  ProcessSpec spec_;
  bool took_out_ = false;
  bool took_err_ = false;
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
    started_.push_back(spec);
    script = script_;
  }
  FakeRun run = script ? script(spec) : FakeRun{.start_error = "The system cannot find the file specified."};
  if (run.start_error) return fail(*run.start_error);
  return std::unique_ptr<Process>(std::make_unique<FakeProcess>(std::move(run), spec));
}

std::vector<ProcessSpec> FakeProcesses::started() const {
  std::lock_guard lock(mutex_);
  return started_;
}

std::size_t FakeProcesses::count_with(std::string_view text) const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(std::count_if(started_.begin(), started_.end(), [&](const ProcessSpec& spec) {
    return std::any_of(spec.args.begin(), spec.args.end(),
                       [&](const std::string& arg) { return arg.find(text) != std::string::npos; });
  }));
}

std::string wsl_script(const ProcessSpec& spec) {
  if (spec.program != "wsl" || spec.args.empty()) return {};
  return spec.args.back();
}

}  // namespace md::test
