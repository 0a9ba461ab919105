// Any bytes as the headless shell's standard input: cut into lines the way its reader
// cuts them and handed to HeadlessShell::handle_line, the same code path as the program.
// No input may crash or hang it; every output line is a JSON object with a "type", and
// every invoke the shell accepts is answered by exactly one result.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <sys/mman.h>

#include "fuzz_support.hpp"

#include "core/app/app.hpp"
#include "core/text/utf8.hpp"
#include "core/util/json_limits.hpp"
#include "shell/headless/headless_shell.hpp"
#include "shell/headless/line_writer.hpp"
#include "support/test_app.hpp"

namespace {

using md::Json;
using md::fuzz::check;

// The App's shell for this run: the headless shell writes every line, but UI tasks run at
// once on the calling thread and a question is only shown (no loop runs tasks here, and
// nobody would answer).
class InlineHeadless final : public md::Shell {
 public:
  explicit InlineHeadless(md::headless::HeadlessShell& shell) : shell_(shell) {}
  void emit(std::string_view event, const Json& payload) override { shell_.emit(event, payload); }
  void create_tray() override { shell_.create_tray(); }
  void set_tray_menu(const md::TrayMenu& menu) override { shell_.set_tray_menu(menu); }
  [[nodiscard]] bool has_main_window() const override { return true; }
  void window(md::WindowAction action) override { shell_.window(action); }
  md::DialogAnswer ask(md::DialogKind /*kind*/, std::string_view title, std::string_view message) override {
    shell_.inform(title, message);
    return md::DialogAnswer::None;
  }
  void inform(std::string_view title, std::string_view message) override { shell_.inform(title, message); }
  md::Status open_url(std::string_view url) override { return shell_.open_url(url); }
  void request_exit(int /*code*/) override {}
  void post_ui(std::function<void()> task) override { task(); }

 private:
  md::headless::HeadlessShell& shell_;
};

// Whether the shell takes `line` as an invoke it must answer (its own rules, restated).
bool is_accepted_invoke(std::string_view line) {
  if (line.ends_with('\r')) line.remove_suffix(1);
  if (md::utf8::trim(md::utf8::decode_lossy(line)).empty() || !md::utf8::is_valid(line)) return false;
  if (md::json_nesting_depth(line, md::kMaxJsonDepth) > md::kMaxJsonDepth) return false;
  const Json msg = Json::parse(line, nullptr, false);
  if (!msg.is_object()) return false;
  const auto type = msg.find("type");
  const auto id = msg.find("id");
  const auto cmd = msg.find("cmd");
  return type != msg.end() && *type == "invoke" && id != msg.end() && id->is_number() && cmd != msg.end() &&
         cmd->is_string();
}

int output_file() {
  static const int fd = memfd_create("protocol-output", 0);
  check(fd >= 0, "memfd_create failed");
  return fd;
}

std::string take_output(int fd) {
  std::string out;
  char buffer[65536];
  off_t at = 0;
  while (true) {
    const ssize_t n = pread(fd, buffer, sizeof buffer, at);
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
    at += n;
  }
  check(ftruncate(fd, 0) == 0 && lseek(fd, 0, SEEK_SET) == 0, "cannot reset the output file");
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = md::fuzz::as_text(data, size);
  const int fd = output_file();
  std::size_t expected_results = 0;
  {
    md::test::TestApp test;
    md::headless::LineWriter out(fd);
    md::headless::HeadlessShell shell(test.app, out, -1);
    InlineHeadless inline_shell(shell);
    test.app.attach_shell(inline_shell);
    shell.create_tray();

    // The reader's cut: every LF ends a line, what is left at the end is a last line.
    std::size_t start = 0;
    for (std::size_t end = input.find('\n'); end != std::string_view::npos; end = input.find('\n', start)) {
      const std::string_view line = input.substr(start, end - start);
      if (is_accepted_invoke(line)) ++expected_results;
      shell.handle_line(line);
      start = end + 1;
    }
    if (start < input.size()) {
      const std::string_view line = input.substr(start);
      if (is_accepted_invoke(line)) ++expected_results;
      shell.handle_line(line);
    }
    // Background commands and workers finish before the shell they write to goes away.
    test.app.shutdown();
    test.app.attach_shell(test.shell);
  }

  const std::string output = take_output(fd);
  std::size_t results = 0;
  std::size_t start = 0;
  while (start < output.size()) {
    const std::size_t end = output.find('\n', start);
    check(end != std::string::npos, "an output line without its line end");
    const std::string_view line = std::string_view(output).substr(start, end - start);
    check(md::utf8::is_valid(line), "an output line that is not UTF-8");
    const Json parsed = Json::parse(line, nullptr, false);
    check(parsed.is_object() && parsed.contains("type") && parsed["type"].is_string(),
          "an output line that is not a JSON object with a type: " + std::string(line.substr(0, 300)));
    if (parsed["type"] == "result") ++results;
    start = end + 1;
  }
  check(results == expected_results, "accepted invokes and result lines differ in number");
  return 0;
}
