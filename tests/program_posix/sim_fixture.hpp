#pragma once

// One simulated environment (sim/) per test: `simctl up` in a fresh temporary directory,
// its settings, logs and stand-in registry, and `simctl down` when the object goes away,
// whatever the test did.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/json.hpp"

namespace md::test {

// What a program run to its end left behind.
struct ProgramOutput {
  int exit_code = -1;  // -1 when it could not be started, was killed or timed out
  std::string out;
  std::string err;
};

// Runs a program (no shell in between) to its end with the caller's environment and
// standard input from /dev/null, collecting both output streams. A program still running
// after `timeout` is killed.
ProgramOutput run_program(const std::vector<std::string>& argv,
                          std::chrono::milliseconds timeout = std::chrono::seconds(60));

struct SimOptions {
  bool installed = false;   // Morrowdesk already in the distribution (`--installed`)
  std::string server_mode;  // initial `server-mode`; empty = the sim's default
};

class Sim {
 public:
  explicit Sim(SimOptions options = {});
  ~Sim();
  Sim(const Sim&) = delete;
  Sim& operator=(const Sim&) = delete;

  // False when `simctl up` failed (the failure is already recorded in the running test).
  [[nodiscard]] bool ok() const { return ok_; }
  [[nodiscard]] const std::string& error() const { return error_; }

  [[nodiscard]] const std::string& host() const { return host_; }
  [[nodiscard]] const std::string& dir() const { return dir_; }
  // The environment the program under test must get (the sim's "env").
  [[nodiscard]] const std::map<std::string, std::string>& env() const { return env_; }
  // The same as "NAME=value" entries, ready for a spawned process.
  [[nodiscard]] std::vector<std::string> env_entries() const;

  // "http://HOST" + path.
  [[nodiscard]] std::string url(std::string_view path) const;
  // "http://HOST/install/<outcome>/install.ps1", then "?" + query when there is one.
  [[nodiscard]] std::string install_script_url(std::string_view outcome, std::string_view query = {}) const;

  // `simctl set KEY VALUE`; a failure is recorded in the running test and returns false.
  bool set(std::string_view key, std::string_view value);
  // `simctl ps`: the distribution's processes, pid files, server and companion pids.
  [[nodiscard]] Json ps() const;

  // DIR/log/<name>, and its JSON lines (an absent file has none).
  [[nodiscard]] std::string log_path(std::string_view name) const;
  [[nodiscard]] std::vector<Json> log_records(std::string_view name) const;
  [[nodiscard]] std::string powershell_log() const { return log_path("powershell.jsonl"); }
  [[nodiscard]] std::string http_log() const { return log_path("http.jsonl"); }
  [[nodiscard]] std::string script_args_log() const { return log_path("script-args.jsonl"); }

  // The stand-in registry (env MORROWDESK_REGISTRY_DIR). `key` is written with either
  // separator, e.g. "HKEY_CURRENT_USER\\Software\\Morrowdesk\\Install".
  [[nodiscard]] std::string registry_dir() const;
  [[nodiscard]] std::string registry_value_path(std::string_view key, std::string_view value) const;
  // The value's text, absent when the value does not exist.
  [[nodiscard]] std::optional<std::string> registry_value(std::string_view key, std::string_view value) const;

  // The distribution's /tmp (where the server's pid file lives) and the ports named by
  // the pid files found there ("kestro-master-<port>.pid").
  [[nodiscard]] std::string distro_tmp() const;
  [[nodiscard]] std::vector<std::uint16_t> pid_file_ports() const;

  // A scratch directory of this test (removed with the sandbox).
  [[nodiscard]] const std::string& scratch_dir() const { return scratch_; }

 private:
  [[nodiscard]] std::vector<std::string> simctl(std::initializer_list<std::string_view> args) const;

  std::string root_;     // the temporary directory holding everything of this test
  std::string dir_;      // root_/sim: the sandbox
  std::string scratch_;  // root_/scratch
  std::string host_;
  std::map<std::string, std::string> env_;
  bool ok_ = false;
  std::string error_;
};

// True when a TCP connection to 127.0.0.1:port succeeds within the bound.
bool tcp_connects(std::uint16_t port, std::chrono::milliseconds bound = std::chrono::milliseconds(500));

// Reads a whole file; absent when it cannot be read.
std::optional<std::string> read_text_file(const std::string& path);

}  // namespace md::test
