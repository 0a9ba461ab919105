/*
 * Drives the sandbox through the `simctl` command line, with run_program carrying each call and
 * its exit code, output and errors coming back as one value. The Sim constructor runs `up` and
 * takes the host, directory and environment from the JSON it prints; later calls pass that
 * directory back with `--dir`. Logs, registry values and pid files are read straight from disk, so
 * they show the state at the moment of the call. The destructor runs `down` before it deletes
 * anything, and keeps the files when something failed.
 */
#include "program_posix/sim_fixture.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>

extern char** environ;

namespace md::test {
namespace {

namespace fs = std::filesystem;

// Holds a slash, so posix_spawnp takes it as a path and does not search PATH.
const std::string kSimctl = std::string(MORROWDESK_SOURCE_DIR) + "/sim/simctl";
// simctl up, set and down finish in about a second; this only bounds a hang.
constexpr auto kSimctlTimeout = std::chrono::seconds(90);

// Owns one descriptor. Copying is deleted because two owners would close the same number twice;
// reset() may be called again, as -1 marks it closed.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

// An empty TMPDIR counts as unset; otherwise the pattern built from it would start at the
// filesystem root.
std::string temp_base() {
  const char* tmp = std::getenv("TMPDIR");
  return (tmp != nullptr && *tmp != '\0') ? tmp : "/tmp";
}

}  // namespace

// Ends when both pipes reach end-of-file, not when the program exits: a background process that
// keeps an inherited stream open holds the call until the timeout. An empty argv or a failed pipe
// gives the default result, exit code -1 with no text.
ProgramOutput run_program(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) {
  ProgramOutput result;
  if (argv.empty()) return result;
  int out_pipe[2];
  int err_pipe[2];
  // Close-on-exec keeps the original pipe ends out of the child; the copies made by dup2 below
  // lose that flag and survive as its streams 1 and 2.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return result;
  Fd out_read(out_pipe[0]);
  Fd out_write(out_pipe[1]);
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) return result;
  Fd err_read(err_pipe[0]);
  Fd err_write(err_pipe[1]);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_write.fd, 1);
  posix_spawn_file_actions_adddup2(&actions, err_write.fd, 2);
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its own write ends, or the reads below would never see end-of-file.
  out_write.reset();
  err_write.reset();
  // posix_spawnp returns the error number itself, so errno is not consulted.
  if (spawned != 0) {
    result.err = std::string("cannot start ") + argv[0] + ": " + std::strerror(spawned);
    return result;
  }

  // One fixed deadline for the whole run: output that keeps arriving does not extend it.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  bool timed_out = false;
  std::array<char, 4096> buffer{};
  // Both streams are drained together, since a program blocked on a full error pipe would never
  // finish its standard output.
  while (out_read.fd >= 0 || err_read.fd >= 0) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timed_out = true;
      break;
    }
    // poll ignores an entry whose descriptor is -1, so a finished stream simply drops out.
    std::array<pollfd, 2> fds{{{out_read.fd, POLLIN, 0}, {err_read.fd, POLLIN, 0}}};
    const int ready = ::poll(fds.data(), fds.size(), static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) break;
    for (std::size_t i = 0; i < fds.size(); ++i) {
      // Any event leads to a read, not just POLLIN: a hang-up without data has to reach the read
      // that returns 0 and closes the stream.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      Fd& source = i == 0 ? out_read : err_read;
      std::string& sink = i == 0 ? result.out : result.err;
      const ssize_t n = ::read(source.fd, buffer.data(), buffer.size());
      if (n > 0) {
        sink.append(buffer.data(), static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        source.reset();
      }
    }
  }
  // Killing comes before the wait, which would otherwise last as long as the program does. The
  // wait then reaps it.
  if (timed_out) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (timed_out) {
    result.err += "\n[test] " + argv[0] + " killed after " + std::to_string(timeout.count()) + " ms";
    return result;
  }
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

Sim::Sim(SimOptions options) {
  std::string pattern = temp_base() + "/md-it-XXXXXX";
  // mkdtemp writes the final name over the X's in place. root_ is set only after it succeeds, so
  // an empty root_ tells the destructor there is nothing to take down.
  if (::mkdtemp(pattern.data()) == nullptr) {
    error_ = "mkdtemp failed: " + std::string(std::strerror(errno));
    ADD_FAILURE() << error_;
    return;
  }
  root_ = pattern;
  dir_ = root_ + "/sim";
  scratch_ = root_ + "/scratch";
  fs::create_directories(scratch_);

  std::vector<std::string> argv = {kSimctl, "up", "--dir", dir_};
  if (options.installed) argv.emplace_back("--installed");
  if (!options.server_mode.empty()) {
    argv.emplace_back("--server-mode");
    argv.push_back(options.server_mode);
  }
  const ProgramOutput up = run_program(argv, kSimctlTimeout);
  if (up.exit_code != 0) {
    error_ = "simctl up failed (" + std::to_string(up.exit_code) + "): " + up.err;
    ADD_FAILURE() << error_;
    return;
  }
  // Parsing with exceptions off yields a discarded value for bad text, which the next check turns
  // into a recorded failure.
  const Json info = Json::parse(up.out, nullptr, false);
  if (info.is_discarded() || !info.is_object() || !info.contains("host") || !info.contains("env") ||
      !info["env"].is_object()) {
    error_ = "simctl up printed no usable JSON: " + up.out;
    ADD_FAILURE() << error_;
    return;
  }
  host_ = info["host"].get<std::string>();
  // The directory simctl reports replaces the one asked for, so later commands, log paths and
  // `down` all use it.
  if (info.contains("dir")) dir_ = info["dir"].get<std::string>();
  for (const auto& [name, value] : info["env"].items()) env_[name] = value.get<std::string>();
  // Set last, so each early return above leaves ok() false.
  ok_ = true;
}

Sim::~Sim() {
  if (root_.empty()) return;
  // Always, even after a failed up (it may have started part of the sandbox).
  const ProgramOutput down = run_program({kSimctl, "down", "--dir", dir_}, kSimctlTimeout);
  if (down.exit_code != 0) {
    ADD_FAILURE() << "simctl down failed (" << down.exit_code << "): " << down.err;
    std::cerr << "[sim] kept " << root_ << " for inspection\n";
    return;
  }
  // Reached after a clean `down`: the sandbox is stopped, but a failed test keeps its files.
  if (::testing::Test::HasFailure()) {
    std::cerr << "[sim] test failed; logs kept in " << dir_ << "/log\n";
    return;
  }
  std::error_code ignored;
  fs::remove_all(root_, ignored);
}

std::vector<std::string> Sim::env_entries() const {
  std::vector<std::string> entries;
  entries.reserve(env_.size());
  for (const auto& [name, value] : env_) entries.push_back(name + "=" + value);
  return entries;
}

std::string Sim::url(std::string_view path) const { return "http://" + host_ + std::string(path); }

std::string Sim::install_script_url(std::string_view outcome, std::string_view query) const {
  std::string address = url("/install/" + std::string(outcome) + "/install.ps1");
  if (!query.empty()) address += "?" + std::string(query);
  return address;
}

// Puts `--dir` right after the command: {"set", "head.global", "close"} becomes `simctl set --dir
// DIR head.global close`.
std::vector<std::string> Sim::simctl(std::initializer_list<std::string_view> args) const {
  std::vector<std::string> argv = {kSimctl};
  auto it = args.begin();
  if (it != args.end()) argv.emplace_back(*it++);  // the command
  argv.emplace_back("--dir");
  argv.push_back(dir_);
  for (; it != args.end(); ++it) argv.emplace_back(*it);
  return argv;
}

bool Sim::set(std::string_view key, std::string_view value) {
  const ProgramOutput r = run_program(simctl({"set", key, value}), kSimctlTimeout);
  if (r.exit_code != 0) {
    ADD_FAILURE() << "simctl set " << key << " " << value << " failed (" << r.exit_code << "): " << r.err;
    return false;
  }
  return true;
}

Json Sim::ps() const {
  const ProgramOutput r = run_program(simctl({"ps"}), kSimctlTimeout);
  Json parsed = Json::parse(r.out, nullptr, false);
  if (r.exit_code != 0 || parsed.is_discarded()) {
    ADD_FAILURE() << "simctl ps failed (" << r.exit_code << "): " << r.err;
    // An empty object lets the caller go on after the recorded failure.
    return Json::object();
  }
  return parsed;
}

std::string Sim::log_path(std::string_view name) const { return dir_ + "/log/" + std::string(name); }

std::vector<Json> Sim::log_records(std::string_view name) const {
  std::vector<Json> records;
  std::ifstream in(log_path(name));
  std::string line;
  while (std::getline(in, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    Json record = Json::parse(line, nullptr, false);
    // A malformed line fails the test but does not hide the records after it.
    if (record.is_discarded()) {
      ADD_FAILURE() << "not a JSON line in " << name << ": " << line;
      continue;
    }
    records.push_back(std::move(record));
  }
  return records;
}

std::string Sim::registry_dir() const {
  const auto it = env_.find("MORROWDESK_REGISTRY_DIR");
  return it != env_.end() ? it->second : dir_ + "/registry";
}

// Key separators become directories: key `A\B` with value `V` gives `<registry>/A/B/V`. The value
// name is appended as it is.
std::string Sim::registry_value_path(std::string_view key, std::string_view value) const {
  std::string path = registry_dir();
  path.push_back('/');
  for (const char c : key) path.push_back(c == '\\' ? '/' : c);
  path.push_back('/');
  path.append(value);
  return path;
}

std::optional<std::string> Sim::registry_value(std::string_view key, std::string_view value) const {
  const std::string path = registry_value_path(key, value);
  std::error_code ec;
  // A path that names a key's directory is not a value and counts as absent.
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  return read_text_file(path);
}

std::string Sim::distro_tmp() const { return dir_ + "/distro/tmp"; }

std::vector<std::uint16_t> Sim::pid_file_ports() const {
  static constexpr std::string_view kPrefix = "kestro-master-";
  static constexpr std::string_view kSuffix = ".pid";
  std::vector<std::uint16_t> ports;
  std::error_code ec;
  // With the error code given, a directory that cannot be opened yields no entries, hence no
  // ports.
  for (const auto& entry : fs::directory_iterator(distro_tmp(), ec)) {
    const std::string name = entry.path().filename().string();
    // The length test demands at least one character between prefix and suffix, so stoul never
    // gets an empty string.
    if (name.size() <= kPrefix.size() + kSuffix.size() || !name.starts_with(kPrefix) || !name.ends_with(kSuffix)) {
      continue;
    }
    // "kestro-master-4096.pid" has 22 characters; less 14 for the prefix and 4 for the suffix, 4
    // remain: "4096".
    const std::string digits = name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
    // Five digits at most keep stoul from overflowing; a number such as 70000 still passes here
    // and is dropped by the range check.
    if (digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 5) continue;
    const unsigned long port = std::stoul(digits);
    if (port > 0 && port <= 65535) ports.push_back(static_cast<std::uint16_t>(port));
  }
  return ports;
}

// The socket is non-blocking so that poll, not the system's own connect timeout, limits the wait.
bool tcp_connects(std::uint16_t port, std::chrono::milliseconds bound) {
  Fd sock(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (sock.fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(sock.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return true;
  if (errno != EINPROGRESS) return false;
  pollfd pfd{sock.fd, POLLOUT, 0};
  if (::poll(&pfd, 1, static_cast<int>(bound.count())) != 1) return false;
  // A refused connection also makes the socket writable, so only SO_ERROR tells success from
  // failure.
  int error = 0;
  socklen_t length = sizeof error;
  return ::getsockopt(sock.fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
}

std::optional<std::string> read_text_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  // An empty file sets the stream's fail bit here, yet str() still returns "", so it stays
  // distinct from an unreadable one.
  text << in.rdbuf();
  return text.str();
}

}  // namespace md::test
