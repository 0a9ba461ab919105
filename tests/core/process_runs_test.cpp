#include "core/process/process_runs.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/fake_processes.hpp"

namespace md {
namespace {

using test::FakeRun;

enum class RunKind { Captured, Quiet, Streamed, Detached };

// A streamed run that keeps every pipe's whole text, one entry per pipe.
struct StreamedTexts {
  std::mutex mutex;
  std::vector<std::string> texts;

  PipeConsumer consumer() {
    return [this](PipeReader& pipe) {
      std::string text;
      drain_pipe(pipe, [&text](std::string_view bytes) { text.append(bytes); });
      std::lock_guard lock(mutex);
      texts.push_back(std::move(text));
    };
  }
};

// A child that writes a megabyte to one stream and only then a last line to the other.
// A real one blocks on the full pipe until the big stream is read, so its last line
// comes only after that; a run that reads one stream to its end before it reads the
// other waits here in vain. The wait is bounded: then the read fails and the line is
// missing from what the run returns.
struct BlockingChildState {
  std::mutex mutex;
  std::condition_variable changed;
  bool big_stream_read = false;
};

constexpr std::size_t kBigStreamSize = std::size_t{1} << 20;
constexpr std::string_view kLastLine = "done\n";

class BigStreamReader final : public PipeReader {
 public:
  explicit BigStreamReader(std::shared_ptr<BlockingChildState> state) : state_(std::move(state)) {}
  Result<std::size_t> read(char* buffer, std::size_t size) override {
    const std::size_t n = std::min({size, std::size_t{65536}, kBigStreamSize - given_});
    std::memset(buffer, 'x', n);
    given_ += n;
    if (n == 0) {
      std::lock_guard lock(state_->mutex);
      state_->big_stream_read = true;
      state_->changed.notify_all();
    }
    return n;
  }

 private:
  std::shared_ptr<BlockingChildState> state_;
  std::size_t given_ = 0;
};

class LastLineReader final : public PipeReader {
 public:
  explicit LastLineReader(std::shared_ptr<BlockingChildState> state) : state_(std::move(state)) {}
  Result<std::size_t> read(char* buffer, std::size_t size) override {
    if (given_) return std::size_t{0};
    std::unique_lock lock(state_->mutex);
    if (!state_->changed.wait_for(lock, std::chrono::seconds(10), [this] { return state_->big_stream_read; })) {
      return fail("the child is still blocked on its other stream");
    }
    given_ = true;
    const std::size_t n = std::min(size, kLastLine.size());
    std::memcpy(buffer, kLastLine.data(), n);
    return n;
  }

 private:
  std::shared_ptr<BlockingChildState> state_;
  bool given_ = false;
};

class BlockingChild final : public Process {
 public:
  explicit BlockingChild(bool big_on_stdout) : big_on_stdout_(big_on_stdout) {}
  std::unique_ptr<PipeReader> take_stdout() override { return reader(big_on_stdout_); }
  std::unique_ptr<PipeReader> take_stderr() override { return reader(!big_on_stdout_); }
  std::unique_ptr<PipeWriter> take_stdin() override { return nullptr; }
  Result<std::int32_t> wait() override { return 0; }
  Result<std::optional<std::int32_t>> try_wait() override { return std::optional<std::int32_t>(0); }
  Status terminate() override { return {}; }

 private:
  std::unique_ptr<PipeReader> reader(bool big) {
    if (big) return std::make_unique<BigStreamReader>(state_);
    return std::make_unique<LastLineReader>(state_);
  }

  bool big_on_stdout_;
  std::shared_ptr<BlockingChildState> state_ = std::make_shared<BlockingChildState>();
};

class BlockingChildLauncher final : public ProcessLauncher {
 public:
  explicit BlockingChildLauncher(bool big_on_stdout) : big_on_stdout_(big_on_stdout) {}
  Result<std::unique_ptr<Process>> start(const ProcessSpec& /*spec*/) override {
    return std::unique_ptr<Process>(std::make_unique<BlockingChild>(big_on_stdout_));
  }

 private:
  bool big_on_stdout_;
};

struct BothStreamsCase {
  const char* name;
  RunKind run;
  bool big_on_stdout;
};

class BothStreams : public testing::TestWithParam<BothStreamsCase> {};

// A stream's text as a failure message shows it: the big one by its size.
std::string shown(const std::string& text) {
  if (text == std::string(kBigStreamSize, 'x')) return "the big stream";
  if (text.size() > 100) return std::to_string(text.size()) + " bytes";
  return text;
}

TEST_P(BothStreams, AreReadAtOnceSoAFullPipeNeverBlocksTheChild) {
  const bool big_on_stdout = GetParam().big_on_stdout;
  BlockingChildLauncher processes(big_on_stdout);
  if (GetParam().run == RunKind::Captured) {
    const auto captured = run_captured(processes, ProcessSpec{.program = "child"});
    ASSERT_TRUE(captured) << captured.error();
    const CapturedOutput& c = captured.value();
    EXPECT_EQ(shown(big_on_stdout ? c.out : c.err), "the big stream");
    EXPECT_EQ(shown(big_on_stdout ? c.err : c.out), kLastLine);
    return;
  }
  StreamedTexts streamed;
  const auto code = run_with_streamed_output(processes, ProcessSpec{.program = "child"}, streamed.consumer());
  ASSERT_TRUE(code) << code.error();
  std::vector<std::string> texts;
  for (const std::string& text : streamed.texts) texts.push_back(shown(text));
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ(texts, (std::vector<std::string>{std::string(kLastLine), "the big stream"}));
}

INSTANTIATE_TEST_SUITE_P(Cases, BothStreams,
                         testing::Values(BothStreamsCase{"captured_big_stdout", RunKind::Captured, true},
                                         BothStreamsCase{"captured_big_stderr", RunKind::Captured, false},
                                         BothStreamsCase{"streamed_big_stdout", RunKind::Streamed, true},
                                         BothStreamsCase{"streamed_big_stderr", RunKind::Streamed, false}),
                         [](const testing::TestParamInfo<BothStreamsCase>& param) {
                           return std::string(param.param.name);
                         });

// What a run answered: "exit N", "started" for a start that is not waited for, or the
// error text.
// "exit N", "started", or the failure's text (marked "no answer: " for a time-out).
std::string run_outcome(RunKind run, ProcessLauncher& processes, ProcessSpec spec) {
  const auto failure = [](const Error& error) {
    return (error.kind == FailureKind::NoAnswer ? "no answer: " : "") + error.message;
  };
  const auto exit_text = [&failure](const Result<std::int32_t>& code) {
    return code ? "exit " + std::to_string(code.value()) : failure(code.failure());
  };
  switch (run) {
    case RunKind::Captured: {
      const auto captured = run_captured(processes, std::move(spec));
      return captured ? "exit " + std::to_string(captured.value().exit_code) : failure(captured.failure());
    }
    case RunKind::Quiet:
      return exit_text(run_quiet(processes, std::move(spec)));
    case RunKind::Streamed:
      // The consumer holds nothing of the test: after a failed wait its readers run on.
      return exit_text(run_with_streamed_output(
          processes, std::move(spec), [](PipeReader& pipe) { drain_pipe(pipe, [](std::string_view /*bytes*/) {}); }));
    case RunKind::Detached: {
      const Status started = start_detached(processes, std::move(spec));
      return started ? "started" : failure(started.failure());
    }
  }
  return "unknown run";
}

struct RunShapeCase {
  const char* name;
  RunKind run;
  Stdio in, out, err;           // what the run asks for, the caller having asked to inherit
  const char* after_exit_3;     // the outcome when the program ends with 3
  const char* after_wait_fail;  // the outcome when waiting for it fails
};

class RunShapes : public testing::TestWithParam<RunShapeCase> {};

TEST_P(RunShapes, SetTheStreamsAndPassOnCodesAndSystemTexts) {
  const RunShapeCase& c = GetParam();
  const ProcessSpec asked{.program = "tool", .args = {"a b", "c"}, .hide_window = false};

  test::FakeProcesses exits([](const ProcessSpec&) { return FakeRun{.out = "o\n", .err = "e\n", .exit_code = 3}; });
  EXPECT_EQ(run_outcome(c.run, exits, asked), c.after_exit_3);
  const ProcessSpec started = exits.started().at(0);
  EXPECT_EQ(started.program, "tool");
  EXPECT_EQ(started.args, asked.args);
  EXPECT_FALSE(started.hide_window);
  EXPECT_EQ(started.in, c.in);
  EXPECT_EQ(started.out, c.out);
  EXPECT_EQ(started.err, c.err);

  test::FakeProcesses wait_fails([](const ProcessSpec&) { return FakeRun{.wait_error = "The handle is invalid."}; });
  EXPECT_EQ(run_outcome(c.run, wait_fails, asked), c.after_wait_fail);

  test::FakeProcesses cannot_start;  // every start fails with the system's text
  EXPECT_EQ(run_outcome(c.run, cannot_start, asked), "The system cannot find the file specified.");
}

INSTANTIATE_TEST_SUITE_P(Cases, RunShapes,
                         testing::Values(RunShapeCase{"captured", RunKind::Captured, Stdio::Null, Stdio::Pipe,
                                                      Stdio::Pipe, "exit 3", "The handle is invalid."},
                                         RunShapeCase{"quiet", RunKind::Quiet, Stdio::Null, Stdio::Null, Stdio::Null,
                                                      "exit 3", "The handle is invalid."},
                                         // Input stays as the caller set it.
                                         RunShapeCase{"streamed", RunKind::Streamed, Stdio::Inherit, Stdio::Pipe,
                                                      Stdio::Pipe, "exit 3", "The handle is invalid."},
                                         RunShapeCase{"detached", RunKind::Detached, Stdio::Null, Stdio::Null,
                                                      Stdio::Null, "started", "started"}),
                         [](const testing::TestParamInfo<RunShapeCase>& param) {
                           return std::string(param.param.name);
                         });

// Past its time bound a run ends the program and fails with the same text whatever its
// shape; within it nothing is ended.
TEST(TimeBound, EndsAProgramThatDoesNotAnswerAndSparesOneThatDoes) {
  for (const RunKind run : {RunKind::Captured, RunKind::Quiet, RunKind::Streamed}) {
    ProcessSpec spec{.program = "wsl", .args = {"--", "true"}};
    spec.time_bound = std::chrono::milliseconds(50);
    test::FakeProcesses hangs([](const ProcessSpec&) { return FakeRun{.out = "partial\n", .hangs = true}; });
    EXPECT_EQ(run_outcome(run, hangs, spec), "no answer: wsl.exe did not answer within 1 second");
    EXPECT_EQ(hangs.terminated(), 1U);

    spec.time_bound = std::chrono::seconds(20);
    test::FakeProcesses answers([](const ProcessSpec&) { return FakeRun{.out = "o\n", .exit_code = 3}; });
    EXPECT_EQ(run_outcome(run, answers, spec), "exit 3");
    EXPECT_EQ(answers.terminated(), 0U);
  }
}

TEST(TimeBound, IsNamedInWholeSecondsRoundedUp) {
  const auto text = [](const char* program, std::chrono::milliseconds bound) {
    return no_answer_text(ProcessSpec{.program = program, .time_bound = bound});
  };
  EXPECT_EQ(text("wsl", std::chrono::seconds(20)), "wsl.exe did not answer within 20 seconds");
  EXPECT_EQ(text("wsl", std::chrono::milliseconds(1001)), "wsl.exe did not answer within 2 seconds");
  EXPECT_EQ(text("schtasks.exe", std::chrono::seconds(1)), "schtasks.exe did not answer within 1 second");
}

}  // namespace
}  // namespace md
