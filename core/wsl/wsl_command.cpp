#include "core/wsl/wsl_command.hpp"

#include <array>
#include <thread>

#include "core/context/app_context.hpp"
#include "core/wsl/wsl_names.hpp"

namespace md {
namespace {

std::string read_all(PipeReader* pipe) {
  std::string text;
  if (pipe == nullptr) return text;
  std::array<char, 4096> chunk{};
  while (true) {
    const Result<std::size_t> n = pipe->read(chunk.data(), chunk.size());
    if (!n || n.value() == 0) break;
    text.append(chunk.data(), n.value());
  }
  return text;
}

}  // namespace

ProcessSpec wsl_command(std::vector<std::string> command) {
  ProcessSpec spec;
  spec.program = "wsl";
  spec.args = {"-d", std::string(kWslDistribution), "-u", std::string(kWslUser), "--"};
  spec.args.insert(spec.args.end(), std::make_move_iterator(command.begin()), std::make_move_iterator(command.end()));
  spec.hide_window = true;
  // wsl.exe writes its own messages (no such distribution, WSL not installed) in UTF-16
  // unless asked for UTF-8, which the rest of its output already is.
  spec.environment = {{"WSL_UTF8", "1"}};
  spec.in = Stdio::Null;
  return spec;
}

Result<CapturedOutput> run_captured(AppContext& app, ProcessSpec spec) {
  spec.in = Stdio::Null;
  spec.out = Stdio::Pipe;
  spec.err = Stdio::Pipe;
  auto started = app.platform.processes.start(spec);
  if (!started) return fail(started.error());
  Process& process = *started.value();
  const std::unique_ptr<PipeReader> out = process.take_stdout();
  const std::unique_ptr<PipeReader> err = process.take_stderr();
  CapturedOutput captured;
  // Both pipes are drained at once so a child that fills one of them never blocks.
  std::thread err_reader([&] { captured.err = read_all(err.get()); });
  captured.out = read_all(out.get());
  err_reader.join();
  const Result<std::int32_t> code = process.wait();
  if (!code) return fail(code.error());
  captured.exit_code = code.value();
  return captured;
}

Result<std::int32_t> run_quiet(AppContext& app, ProcessSpec spec) {
  spec.in = Stdio::Null;
  spec.out = Stdio::Null;
  spec.err = Stdio::Null;
  auto started = app.platform.processes.start(spec);
  if (!started) return fail(started.error());
  return started.value()->wait();
}

}  // namespace md
