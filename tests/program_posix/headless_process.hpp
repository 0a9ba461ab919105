#pragma once

// Runs the program with --headless as a child process and talks JSON Lines with it:
// lines go to its standard input, its standard output is collected as JSON objects and
// its standard error as text. Every wait has a deadline; the child (and its process
// group) is always killed and reaped.

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include "core/util/json.hpp"

namespace md::test {

using namespace std::chrono_literals;

// A private set of the directories and variables the program reads: temporary
// directory, stand-in registry, home and XDG folders, all below `root`; the service
// addresses point at a closed loopback port so that nothing leaves the machine.
struct HeadlessSandbox {
  explicit HeadlessSandbox(const std::filesystem::path& root);

  std::filesystem::path root;
  std::filesystem::path bin;       // first on PATH (empty): put stand-in programs here
  std::filesystem::path tmp;       // TMPDIR: the install log lives here
  std::filesystem::path registry;  // MORROWDESK_REGISTRY_DIR
  std::filesystem::path home;      // HOME
  std::filesystem::path config;    // XDG_CONFIG_HOME: launch at login lives here
  std::filesystem::path data;      // XDG_DATA_HOME
  std::filesystem::path runtime;   // XDG_RUNTIME_DIR
  // The whole environment of the child; change or add entries before starting it.
  std::map<std::string, std::string> env;

  [[nodiscard]] std::filesystem::path install_log() const { return tmp / "morrowdesk_install.log"; }
  // The directory of the install key in the stand-in registry.
  [[nodiscard]] std::filesystem::path install_key() const;
};

class HeadlessProcess {
 public:
  using Predicate = std::function<bool(const Json&)>;
  static constexpr auto kDefaultWait = 10s;

  // Starts `program` with `args` (the path is not repeated) and exactly `env`.
  HeadlessProcess(const std::string& program, const std::vector<std::string>& args,
                  const std::map<std::string, std::string>& env);
  // The program under test (MORROWDESK_INSTALLER_PATH) with "--headless" before `args`.
  static HeadlessProcess installer(const HeadlessSandbox& sandbox, std::vector<std::string> args = {});
  ~HeadlessProcess();
  HeadlessProcess(HeadlessProcess&& other) noexcept;
  HeadlessProcess& operator=(HeadlessProcess&&) = delete;
  HeadlessProcess(const HeadlessProcess&) = delete;
  HeadlessProcess& operator=(const HeadlessProcess&) = delete;

  // Writes one line (a line feed is added) to the child's standard input.
  void send_line(std::string_view line);
  void send(const Json& message) { send_line(message.dump()); }
  // {"type":"invoke","id":id,"cmd":cmd,"args":args}; args left out when null.
  void send_invoke(std::int64_t id, std::string_view cmd, const Json& args = nullptr);
  // Closes the child's standard input (the user quits).
  void close_input();

  // The first output line at index `from` or later that satisfies `match`, waiting for
  // it up to `timeout`. Its index is returned so a later wait can start after it.
  std::optional<std::size_t> wait_for(const Predicate& match, std::size_t from = 0,
                                      std::chrono::milliseconds timeout = kDefaultWait);
  // The same, returning the line itself.
  std::optional<Json> wait_for_line(const Predicate& match, std::size_t from = 0,
                                    std::chrono::milliseconds timeout = kDefaultWait);
  // The `result` line with this id.
  std::optional<Json> wait_for_result(std::int64_t id, std::chrono::milliseconds timeout = kDefaultWait);
  // Sends an invoke and waits for its result.
  std::optional<Json> invoke(std::int64_t id, std::string_view cmd, const Json& args = nullptr);
  // Waits until standard error contains `text`.
  bool wait_for_stderr(std::string_view text, std::chrono::milliseconds timeout = kDefaultWait);
  // Waits until `done` holds for the whole standard error text so far.
  bool wait_for_stderr(const std::function<bool(const std::string&)>& done,
                       std::chrono::milliseconds timeout = kDefaultWait);
  // Waits for the end of the child, collecting what is left of its output; the exit
  // status (the code, or 128 + signal) or nothing on time-out.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout = kDefaultWait);

  // Everything collected so far.
  [[nodiscard]] const std::vector<Json>& lines() const { return lines_; }
  [[nodiscard]] const std::vector<std::string>& raw_lines() const { return raw_lines_; }
  [[nodiscard]] const std::string& stderr_text() const { return stderr_; }
  // Output lines that were not JSON objects (the protocol allows none).
  [[nodiscard]] const std::vector<std::string>& non_json_lines() const { return non_json_; }
  // The lines in order, for failure messages.
  [[nodiscard]] std::string transcript() const;

  // Ends the child and its process group at once.
  void kill();

 private:
  enum class Pumped { Something, Nothing, Closed };
  // Reads what arrives on either stream until the deadline (at most one chunk of each);
  // Closed when nothing more can arrive.
  Pumped pump(std::chrono::steady_clock::time_point deadline);
  void take_stdout(std::string_view bytes);
  void reap(bool block);

  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  int err_ = -1;
  std::optional<int> status_;
  std::string out_pending_;
  std::string stderr_;
  std::vector<Json> lines_;
  std::vector<std::string> raw_lines_;
  std::vector<std::string> non_json_;
};

// A text member of a line; empty when it is missing or not a text.
std::string text_member(const Json& line, std::string_view key);

// Predicates for wait_for.
HeadlessProcess::Predicate is_type(std::string type);
HeadlessProcess::Predicate is_event(std::string name);
HeadlessProcess::Predicate is_result(std::int64_t id);

}  // namespace md::test
