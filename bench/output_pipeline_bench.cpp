// The install script's output pipeline against the cheapest thing that could carry the
// same bytes.
//
// Pipeline: a writer thread pushes a 200,000-line noisy script output (colours, CR
// progress redraws, separator lines, window titles, UTF-8 and a few invalid bytes) into a
// real pipe; `read_script_output` reads it as the install runner does, cuts and filters
// the lines and sends each through `emit_log_line`: escape sequences removed, an
// `install-log` event serialised to a JSON line as the headless shell does, and one
// time-stamped line appended to the install log file (a real file).
//
// Baseline: the same bytes through the same kind of pipe, cut at line feeds with memchr,
// each line written to a file with one write(2).
//
// Both report input lines per second; at the end the program prints how many times the
// baseline's time the pipeline takes (the goal is at most 2).

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/app/app.hpp"
#include "core/install/output_reader.hpp"
#include "core/ports/autostart.hpp"
#include "core/ports/clock.hpp"
#include "core/ports/network.hpp"
#include "core/ports/power.hpp"
#include "core/ports/process.hpp"
#include "core/util/json.hpp"
#include "platform/posix/posix_environment.hpp"
#include "platform/posix/posix_files.hpp"
#include "platform/posix/posix_process.hpp"
#include "platform/posix/posix_registry.hpp"
#include "platform/posix/posix_tcp_connector.hpp"
#include "shell/headless/line_writer.hpp"

namespace {

constexpr std::size_t kLines = 200'000;

// ---------------------------------------------------------------- the input

std::string make_noisy_output(std::size_t lines) {
  std::string out;
  out.reserve(lines * 56);
  char buffer[256];
  for (std::size_t i = 0; i < lines; ++i) {
    const auto n = static_cast<unsigned long>(i);
    int written = 0;
    switch (i % 12) {
      case 0:
        written = std::snprintf(buffer, sizeof buffer,
                                "\x1b[1;32m==>\x1b[0m Step %lu: unpacking \x1b[36mpackage-%lu\x1b[0m\n", n, n);
        break;
      case 1:
        written = std::snprintf(buffer, sizeof buffer, "Downloading... %lu%%\r", n % 100);
        break;
      case 2:
        written = std::snprintf(buffer, sizeof buffer, "========================================\n");
        break;
      case 3:
        written = std::snprintf(buffer, sizeof buffer, "#################### %lu%%\n", n % 100);
        break;
      case 4:
        written = std::snprintf(buffer, sizeof buffer, "Setting up libfoo-%lu (1.2.%lu) ...\r\n", n, n);
        break;
      case 5:
        written = std::snprintf(buffer, sizeof buffer, "---- ----\n");
        break;
      case 6:
        written = std::snprintf(buffer, sizeof buffer, "\x1b[33mwarning:\x1b[0m deprecated option in line %lu\n", n);
        break;
      case 7:
        written = std::snprintf(buffer, sizeof buffer, "Entpacke Größe %lu KiB — 安装中 ✓ naïve café\n", n);
        break;
      case 8:
        written = std::snprintf(buffer, sizeof buffer, "\x1b]0;Morrowdesk setup %lu\x07Window title set\n", n);
        break;
      case 9:
        written = std::snprintf(buffer, sizeof buffer, "   Processing triggers for man-db (2.10.2-1) ... %lu   \n", n);
        break;
      case 10:
        written = std::snprintf(buffer, sizeof buffer, "bad byte \xff in output %lu\n", n);
        break;
      default:
        written =
            std::snprintf(buffer, sizeof buffer, "\x1b(B\x1b[2KSelecting previously unselected package %lu.\n", n);
        break;
    }
    out.append(buffer, static_cast<std::size_t>(written));
  }
  out.append("Installation finished");  // no final line end, as scripts end
  return out;
}

const std::string& noisy_output() {
  static const std::string text = make_noisy_output(kLines);
  return text;
}

// ---------------------------------------------------------------- pipes and files

bool write_all(int fd, std::string_view bytes) { return md::posix::write_all(fd, bytes); }

// A script's output pipe as the install runner sees it.
class FdPipeReader final : public md::PipeReader {
 public:
  explicit FdPipeReader(int fd) : fd_(fd) {}
  md::Result<std::size_t> read(char* buffer, std::size_t size) override {
    while (true) {
      const ssize_t n = ::read(fd_, buffer, size);
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) return md::fail(std::strerror(errno));
    }
  }

 private:
  int fd_;
};

// A pipe whose far end is fed by its own thread, as a running script would.
class FedPipe {
 public:
  explicit FedPipe(std::string_view bytes) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) std::abort();
    read_fd_ = fds[0];
    writer_ = std::thread([fd = fds[1], bytes] {
      (void)write_all(fd, bytes);
      ::close(fd);
    });
  }
  ~FedPipe() {
    writer_.join();
    ::close(read_fd_);
  }
  FedPipe(const FedPipe&) = delete;
  FedPipe& operator=(const FedPipe&) = delete;
  [[nodiscard]] int fd() const { return read_fd_; }

 private:
  int read_fd_ = -1;
  std::thread writer_;
};

class TempDir {
 public:
  TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/md-bench-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  [[nodiscard]] const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// ---------------------------------------------------------------- the application

// How the shell turns an event into its protocol line.
enum class Serialise {
  // A JSON object {type, name, payload}, then dump(): the simple way, kept for comparison.
  JsonTree,
  // As the headless shell does it: the same bytes written directly (`event_line`).
  Direct,
};

std::string event_line_tree(std::string_view event, const md::Json& payload) {
  md::Json line = md::Json::object();
  line["type"] = "event";
  line["name"] = event;
  line["payload"] = payload;
  std::string text = line.dump(-1, ' ', false, md::Json::error_handler_t::replace);
  text.push_back('\n');
  return text;
}

// The headless shell's own event line.
std::string event_line_direct(std::string_view event, const md::Json& payload) {
  std::string text = md::headless::event_line(event, payload);
  text.push_back('\n');
  return text;
}

// Counts `install-log` events after serialising every event to its protocol line.
class CountingShell final : public md::Shell {
 public:
  explicit CountingShell(Serialise how) : how_(how) {}

  std::atomic<std::size_t> log_events{0};
  std::atomic<std::size_t> bytes{0};

  void emit(std::string_view event, const md::Json& payload) override {
    const std::string text =
        how_ == Serialise::JsonTree ? event_line_tree(event, payload) : event_line_direct(event, payload);
    bytes += text.size();
    if (event == "install-log") ++log_events;
  }
  void create_tray() override {}
  void set_tray_menu(const md::TrayMenu& /*menu*/) override {}
  [[nodiscard]] bool has_main_window() const override { return true; }
  void window(md::WindowAction /*action*/) override {}
  md::DialogAnswer ask(md::DialogKind /*kind*/, std::string_view /*title*/, std::string_view /*message*/) override {
    return md::DialogAnswer::None;
  }
  void inform(std::string_view /*title*/, std::string_view /*message*/) override {}
  md::Status open_url(std::string_view /*url*/) override { return {}; }
  void request_exit(int /*code*/) override {}
  void post_ui(std::function<void()> task) override { task(); }

 private:
  Serialise how_;
};

class NoPower final : public md::Power {
 public:
  void set_keep_awake(bool /*on*/) override {}
};

class NoAutostart final : public md::Autostart {
 public:
  md::Result<bool> is_enabled() override { return false; }
  md::Status enable() override { return {}; }
  md::Status disable() override { return {}; }
  md::Result<std::string> launch_program() override { return std::string("/opt/morrowdesk/morrowdesk-installer"); }
  md::Status remove_registration() override { return {}; }
};

class NoHttp final : public md::HttpClient {
 public:
  md::Result<md::HttpResponse> exchange(const md::HttpExchange& /*exchange*/) override {
    return md::fail("no network in the benchmark");
  }
  md::HttpProxySource proxy_source() override { return {}; }
};

// An App on the real Linux services, its install log in `dir`.
struct BenchApp {
  BenchApp(const std::string& dir, Serialise how)
      : registry(std::filesystem::path(dir) / "registry"),
        shell(how),
        app(md::Platform{registry, environment, files, clock, autostart, power, processes, tcp, http}, {},
            md::Settings::compiled_defaults(), [](std::string_view) {}) {
    app.attach_shell(shell);
    app.install_log.open();
  }

  md::posix::DirectoryRegistry registry;
  md::posix::PosixEnvironment environment;
  md::posix::PosixFileSystem files;
  md::SystemClock clock;
  NoAutostart autostart;
  NoPower power;
  md::posix::PosixProcessLauncher processes;
  md::posix::PosixTcpConnector tcp;
  NoHttp http;
  CountingShell shell;
  md::App app;
};

void report(benchmark::State& state, double emitted_per_iteration) {
  state.counters["lines/s"] =
      benchmark::Counter(static_cast<double>(kLines), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["emitted"] = emitted_per_iteration;
}

// ---------------------------------------------------------------- the benchmarks

// The direct writer must produce the headless shell's bytes exactly.
bool direct_lines_match() {
  const std::vector<md::Json> payloads = {
      md::Json("plain"), md::Json("quote \" backslash \\ tab \t bell \x07 del \x7f"),
      md::Json("Größe 安装中 ✓ \xef\xbf\xbd"), md::Json(true), md::Json::object({{"step", 1}, {"label", "x"}})};
  for (const md::Json& payload : payloads) {
    if (event_line_tree("install-log", payload) != event_line_direct("install-log", payload)) return false;
  }
  return true;
}

void BM_OutputPipeline(benchmark::State& state) {
  if (!direct_lines_match()) {
    state.SkipWithError("the direct event lines differ from the headless shell's");
    return;
  }
  const std::string& input = noisy_output();
  TempDir dir;
  // The install log lives in the temporary directory the environment names; the App
  // takes its path when it is made.
  const char* old_tmp = std::getenv("TMPDIR");
  const std::string saved = old_tmp != nullptr ? old_tmp : "";
  ::setenv("TMPDIR", dir.path().c_str(), 1);
  const auto how = static_cast<Serialise>(state.range(0));
  BenchApp bench(dir.path(), how);
  if (old_tmp != nullptr) {
    ::setenv("TMPDIR", saved.c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
  const std::string log_path = bench.app.install_log.path();

  std::size_t emitted = 0;
  for (auto _ : state) {
    const std::size_t before = bench.shell.log_events;
    {
      FedPipe pipe(input);
      FdPipeReader reader(pipe.fd());
      md::read_script_output(bench.app, reader);
    }
    emitted = bench.shell.log_events - before;
    state.PauseTiming();
    (void)::truncate(log_path.c_str(), 0);  // keep the file from growing across iterations
    state.ResumeTiming();
  }
  if (emitted == 0) state.SkipWithError("the pipeline emitted nothing");
  report(state, static_cast<double>(emitted));
}

void BM_BaselineReadAndWriteLines(benchmark::State& state) {
  const std::string& input = noisy_output();
  TempDir dir;
  const std::string log_path = dir.path() + "/baseline.log";
  const int out = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (out < 0) {
    state.SkipWithError("cannot open the baseline's file");
    return;
  }

  std::size_t written = 0;
  for (auto _ : state) {
    written = 0;
    {
      FedPipe pipe(input);
      char chunk[4096];
      std::string pending;
      while (true) {
        const ssize_t n = ::read(pipe.fd(), chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        pending.append(chunk, static_cast<std::size_t>(n));
        std::size_t start = 0;
        while (const void* found = std::memchr(pending.data() + start, '\n', pending.size() - start)) {
          const std::size_t end = static_cast<std::size_t>(static_cast<const char*>(found) - pending.data()) + 1;
          (void)::write(out, pending.data() + start, end - start);  // the line with its line end
          ++written;
          start = end;
        }
        pending.erase(0, start);
      }
      if (!pending.empty()) {
        pending.push_back('\n');
        (void)::write(out, pending.data(), pending.size());
        ++written;
      }
    }
    state.PauseTiming();
    (void)::ftruncate(out, 0);
    state.ResumeTiming();
  }
  ::close(out);
  report(state, static_cast<double>(written));
}

// Several rounds each, interleaved at random (see main), so that a machine busy with other
// work slows both sides alike.
BENCHMARK(BM_OutputPipeline)
    ->ArgName("direct_event_lines")
    ->Arg(static_cast<int>(Serialise::JsonTree))
    ->Arg(static_cast<int>(Serialise::Direct))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5);
BENCHMARK(BM_BaselineReadAndWriteLines)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);

// ---------------------------------------------------------------- the comparison

// Prints as usual, then each pipeline's time in multiples of the baseline's (medians of
// the rounds).
class RatioReporter final : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      std::string name = run.run_name.function_name;
      if (!run.run_name.args.empty()) name += "/" + run.run_name.args;
      times_[name].push_back(run.GetAdjustedRealTime());
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    const double baseline = median("BM_BaselineReadAndWriteLines");
    if (baseline <= 0) return;
    std::printf("\nbaseline (read lines, one write each): %.0f lines/s\n", rate(baseline));
    for (const auto& [name, samples] : times_) {
      if (!name.starts_with("BM_OutputPipeline")) continue;
      const double pipeline = median(name);
      const double ratio = pipeline / baseline;
      std::printf("%s: %.0f lines/s, %.2fx the baseline's time (goal: at most 2x)%s\n", name.c_str(), rate(pipeline),
                  ratio, ratio <= 2.0 ? "" : "  <-- slower than the goal");
    }
    std::fflush(stdout);
  }

 private:
  [[nodiscard]] double median(const std::string& name) const {
    const auto it = times_.find(name);
    if (it == times_.end() || it->second.empty()) return 0;
    std::vector<double> sorted = it->second;
    std::sort(sorted.begin(), sorted.end());
    const std::size_t mid = sorted.size() / 2;
    return sorted.size() % 2 == 1 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
  }
  // Adjusted times are in the benchmarks' unit, milliseconds.
  static double rate(double milliseconds) { return static_cast<double>(kLines) / (milliseconds / 1000.0); }

  std::map<std::string, std::vector<double>> times_;
};

}  // namespace

int main(int argc, char** argv) {
  // Rounds of the pipeline and of the baseline alternate unless the caller says otherwise.
  std::vector<char*> args(argv, argv + argc);
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  const bool told = std::any_of(args.begin(), args.end(), [](const char* a) {
    return std::string_view(a).starts_with("--benchmark_enable_random_interleaving");
  });
  if (!told) args.insert(args.begin() + (argc > 0 ? 1 : 0), interleave.data());
  int count = static_cast<int>(args.size());
  args.push_back(nullptr);
  argv = args.data();
  argc = count;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
