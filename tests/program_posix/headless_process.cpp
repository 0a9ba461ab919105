/*
 * Starts a program under test in a private directory tree and environment, and exchanges lines
 * with it over three pipes. The constructor spawns the child. After that, output is read only
 * inside the wait functions, which call pump() to move bytes from the pipes into buffers that they
 * then search. Standard output is cut into lines and parsed, while standard error stays one
 * growing text. The exit status is stored once, when the child is reaped, and from then on no
 * signal is sent to that process id. The predicates at the end are meant for the wait functions.
 */
#include "program_posix/headless_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

#include <sys/wait.h>

namespace md::test {
namespace {

// Nothing listens on the discard port of the loopback address.
constexpr const char* kClosedAddress = "http://127.0.0.1:9";

// Resetting to -1 makes a second call harmless, so the destructor can run after close_input() or
// after pump() has closed a stream.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Close-on-exec keeps the original pipe ends out of the child. If it inherited the write end of
// its own standard input, it would not see end of file after close_input(). The copies made by
// dup2 do not carry the flag and survive.
void make_pipe(int fds[2]) {
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error(std::string("pipe2: ") + std::strerror(errno));
}

}  // namespace

HeadlessSandbox::HeadlessSandbox(const std::filesystem::path& root_dir)
    : root(root_dir),
      bin(root_dir / "bin"),
      tmp(root_dir / "tmp"),
      registry(root_dir / "registry"),
      home(root_dir / "home"),
      config(root_dir / "config"),
      data(root_dir / "data"),
      runtime(root_dir / "run") {
  // `registry` is not in this list, so that directory does not exist until something is written
  // below it.
  for (const auto& dir : {bin, tmp, home, config, data, runtime}) std::filesystem::create_directories(dir);
  // `replace` drops whatever group and other bits the umask left, because the XDG rules ask for a
  // runtime directory that only its owner can access.
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
  env = {
      // No sbin: nothing like a real shutdown can be found by accident.
      {"PATH", bin.string() + ":/usr/bin:/bin"},
      {"LANG", "C.UTF-8"},
      {"TMPDIR", tmp.string()},
      {"MORROWDESK_REGISTRY_DIR", registry.string()},
      {"HOME", home.string()},
      {"XDG_CONFIG_HOME", config.string()},
      {"XDG_DATA_HOME", data.string()},
      {"XDG_RUNTIME_DIR", runtime.string()},
      {"MORROWDESK_GLOBAL_PROBE_URL", kClosedAddress},
      {"MORROWDESK_RAW_CONTENT_BASE", kClosedAddress},
      {"MORROWDESK_CN_MIRROR_A", kClosedAddress},
      {"MORROWDESK_CN_MIRROR_B", kClosedAddress},
      {"MORROWDESK_UPDATE_MANIFEST_URL", std::string(kClosedAddress) + "/latest.json"},
      {"MORROWDESK_WEBSITE_BASE", kClosedAddress},
      {"MORROWDESK_TELEMETRY_BASE", kClosedAddress},
  };
}

std::filesystem::path HeadlessSandbox::install_key() const {
  return registry / "HKEY_CURRENT_USER" / "Software" / "Morrowdesk" / "Install";
}

HeadlessProcess::HeadlessProcess(const std::string& program, const std::vector<std::string>& args,
                                 const std::map<std::string, std::string>& env) {
  // A child that went away must not end the test through SIGPIPE.
  ::signal(SIGPIPE, SIG_IGN);

  // All strings are in place before pointers into them are taken. Growing the vector afterwards
  // could move them and leave argv dangling. The same holds for env_text and envp below.
  std::vector<std::string> argv_text{program};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text;
  for (const auto& [name, value] : env) env_text.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  int in[2];
  int out[2];
  int err[2];
  make_pipe(in);
  make_pipe(out);
  make_pipe(err);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Its own process group, so that kill() also reaches whatever the program started.
  posix_spawnattr_setpgroup(&attr, 0);
  // An ignored signal stays ignored across exec, so without this reset the child would inherit the
  // SIG_IGN set above.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  // The process group and the signal set stored in the attributes take effect only when their
  // flags are set here.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF);
  // posix_spawn returns the error number instead of setting errno, which is why the message below
  // uses `spawned`.
  const int spawned = ::posix_spawn(&pid_, program.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  // The parent's copies of the child's ends are closed by now. Had out[1] or err[1] stayed open
  // here, reading would never reach end of file.
  in_ = in[1];
  out_ = out[0];
  err_ = err[0];
  // The destructor does not run for an object whose constructor throws, so the pipes have to be
  // closed here.
  if (spawned != 0) {
    pid_ = -1;
    close_fd(in_);
    close_fd(out_);
    close_fd(err_);
    throw std::runtime_error("cannot start " + program + ": " + std::strerror(spawned));
  }
}

HeadlessProcess HeadlessProcess::installer(const HeadlessSandbox& sandbox, std::vector<std::string> args) {
  args.insert(args.begin(), "--headless");
  return HeadlessProcess(MORROWDESK_INSTALLER_PATH, args, sandbox.env);
}

// The source is left with -1 in pid_ and in the descriptors, so its destructor neither kills the
// child nor closes pipes that now belong to the new object.
HeadlessProcess::HeadlessProcess(HeadlessProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      in_(std::exchange(other.in_, -1)),
      out_(std::exchange(other.out_, -1)),
      err_(std::exchange(other.err_, -1)),
      status_(other.status_),
      out_pending_(std::move(other.out_pending_)),
      stderr_(std::move(other.stderr_)),
      lines_(std::move(other.lines_)),
      raw_lines_(std::move(other.raw_lines_)),
      non_json_(std::move(other.non_json_)) {}

HeadlessProcess::~HeadlessProcess() {
  kill();
  close_fd(in_);
  close_fd(out_);
  close_fd(err_);
}

void HeadlessProcess::kill() {
  // Once status_ is set the child has been reaped and the system may give its number to another
  // process, so no signal may be sent any more.
  if (pid_ > 0 && !status_) {
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    reap(true);
  }
}

// Sets status_ if the child has ended. With `block` false, waitpid returns 0 while the child still
// runs and status_ stays empty.
void HeadlessProcess::reap(bool block) {
  if (pid_ <= 0 || status_) return;
  int status = 0;
  pid_t done = 0;
  do {
    done = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
  } while (done < 0 && errno == EINTR);
  if (done != pid_) return;
  // An exit with code 3 gives 3; an end by SIGKILL (9) gives 128 + 9 = 137.
  status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void HeadlessProcess::send_line(std::string_view line) {
  if (in_ < 0) throw std::logic_error("standard input is closed");
  std::string bytes(line);
  bytes.push_back('\n');
  std::string_view rest = bytes;
  // A write to a pipe may accept only part of the bytes, so the loop goes on with the remainder.
  while (!rest.empty()) {
    const ssize_t n = ::write(in_, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return;  // the child is gone; what it said so far is still there to check
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

void HeadlessProcess::send_invoke(std::int64_t id, std::string_view cmd, const Json& args) {
  Json message = {{"type", "invoke"}, {"id", id}, {"cmd", cmd}};
  if (!args.is_null()) message["args"] = args;
  send(message);
}

void HeadlessProcess::close_input() { close_fd(in_); }

HeadlessProcess::Pumped HeadlessProcess::pump(std::chrono::steady_clock::time_point deadline) {
  if (out_ < 0 && err_ < 0) return Pumped::Closed;
  // poll skips entries with a negative descriptor, so a stream that is already closed can keep its
  // place in the array.
  pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  // A deadline in the past becomes 0, which only checks what is ready. A negative value would make
  // poll wait without limit.
  const int wait_ms = static_cast<int>(std::max<long long>(0, left.count()));
  if (::poll(fds, 2, wait_ms) <= 0) return Pumped::Nothing;
  char buffer[8192];
  for (int i = 0; i < 2; ++i) {
    // Any event leads to a read, including a bare hang-up, where read returns 0 and the stream
    // gets closed below.
    if (fds[i].fd < 0 || fds[i].revents == 0) continue;
    const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // The member itself is closed, not the copy in `fds`, so the next call sees -1.
      close_fd(i == 0 ? out_ : err_);
      continue;
    }
    const std::string_view bytes(buffer, static_cast<std::size_t>(n));
    if (i == 0) {
      take_stdout(bytes);
    } else {
      stderr_.append(bytes);
    }
  }
  return Pumped::Something;
}

// Chunks need not end at line ends. After `{"a":1}\n{"b"` the first object is stored and `{"b"`
// stays in out_pending_ until its line feed arrives.
void HeadlessProcess::take_stdout(std::string_view bytes) {
  out_pending_.append(bytes);
  std::size_t start = 0;
  for (std::size_t end = out_pending_.find('\n'); end != std::string::npos; end = out_pending_.find('\n', start)) {
    std::string line = out_pending_.substr(start, end - start);
    start = end + 1;
    // With the last argument false, bad input gives a discarded value instead of an exception.
    // Valid JSON that is not an object, such as `[1]`, also counts as non-JSON here.
    Json parsed = Json::parse(line, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) {
      non_json_.push_back(line);
    } else {
      lines_.push_back(std::move(parsed));
    }
    // Every complete line lands here, so indexes into raw_lines_ and lines_ drift apart after the
    // first line that is not an object.
    raw_lines_.push_back(std::move(line));
  }
  out_pending_.erase(0, start);
}

std::optional<std::size_t> HeadlessProcess::wait_for(const Predicate& match, std::size_t from,
                                                     std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::size_t next = from;
  while (true) {
    // Lines already collected are searched before any reading, so a timeout of 0ms only checks
    // what has been gathered so far. `next` persists across reads, so each line is tested once.
    for (; next < lines_.size(); ++next) {
      if (match(lines_[next])) return next;
    }
    if (std::chrono::steady_clock::now() >= deadline || pump(deadline) == Pumped::Closed) return std::nullopt;
  }
}

std::optional<Json> HeadlessProcess::wait_for_line(const Predicate& match, std::size_t from,
                                                   std::chrono::milliseconds timeout) {
  const auto at = wait_for(match, from, timeout);
  if (!at) return std::nullopt;
  return lines_[*at];
}

std::optional<Json> HeadlessProcess::wait_for_result(std::int64_t id, std::chrono::milliseconds timeout) {
  return wait_for_line(is_result(id), 0, timeout);
}

std::optional<Json> HeadlessProcess::invoke(std::int64_t id, std::string_view cmd, const Json& args) {
  send_invoke(id, cmd, args);
  return wait_for_result(id);
}

bool HeadlessProcess::wait_for_stderr(std::string_view text, std::chrono::milliseconds timeout) {
  return wait_for_stderr([text](const std::string& all) { return all.find(text) != std::string::npos; }, timeout);
}

bool HeadlessProcess::wait_for_stderr(const std::function<bool(const std::string&)>& done,
                                      std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done(stderr_)) {
    if (std::chrono::steady_clock::now() >= deadline || pump(deadline) == Pumped::Closed) return done(stderr_);
  }
  return true;
}

std::optional<int> HeadlessProcess::wait_exit(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    reap(false);
    if (status_) {
      // What the program wrote before it ended is still in the pipes.
      while (pump(std::chrono::steady_clock::now()) == Pumped::Something) {
      }
      return status_;
    }
    // pump() returns at once when both streams are closed, so the 5 ms sleep below keeps this loop
    // from spinning until the child can be reaped.
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return std::nullopt;
    // Short slices: the pipes may stay open after the end (something the program started
    // can hold them), so the process itself is checked in between.
    if (pump(std::min(deadline, now + 20ms)) == Pumped::Closed) ::poll(nullptr, 0, 5);
  }
}

std::string HeadlessProcess::transcript() const {
  std::string out = "--- stdout\n";
  for (const auto& line : raw_lines_) out += line + "\n";
  out += "--- stderr\n" + stderr_;
  return out;
}

std::string text_member(const Json& line, std::string_view key) {
  const auto it = line.find(key);
  if (it == line.end() || !it->is_string()) return {};
  return it->get_ref<const std::string&>();
}

HeadlessProcess::Predicate is_type(std::string type) {
  return [type = std::move(type)](const Json& line) { return text_member(line, "type") == type; };
}

HeadlessProcess::Predicate is_event(std::string name) {
  return [name = std::move(name)](const Json& line) {
    return text_member(line, "type") == "event" && text_member(line, "name") == name;
  };
}

HeadlessProcess::Predicate is_result(std::int64_t id) {
  return [id](const Json& line) {
    const auto it = line.find("id");
    return text_member(line, "type") == "result" && it != line.end() && *it == id;
  };
}

}  // namespace md::test
