/*
 * Starts child programs with posix_spawnp and gives the caller an object holding the pid and this
 * side's pipe ends. start builds the environment, plans the three standard streams, spawns, closes
 * the child's ends here and passes the remaining descriptors to a PosixProcess. The take functions
 * then move each descriptor on to a reader or writer, which closes it. wait, try_wait and
 * terminate share one mutex and the stored exit code, so a pid that has been reaped is not
 * signalled or waited for again.
 */
#include "platform/posix/posix_process.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include <sys/wait.h>

#include "platform/posix/posix_errors.hpp"
#include "platform/posix/posix_files.hpp"

extern char** environ;  // NOLINT(readability-redundant-declaration)

namespace md::posix {
namespace {

class FdReader final : public PipeReader {
 public:
  explicit FdReader(int fd) : fd_(fd) {}
  ~FdReader() override { ::close(fd_); }
  FdReader(const FdReader&) = delete;
  FdReader& operator=(const FdReader&) = delete;

  // Blocks until some bytes arrive and may return fewer than `size`. Zero means the end: no write
  // end of the pipe is open any more.
  Result<std::size_t> read(char* buffer, std::size_t size) override {
    while (true) {
      const ssize_t n = ::read(fd_, buffer, size);
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) return fail(errno_text(errno));
    }
  }

 private:
  int fd_;
};

class FdWriter final : public PipeWriter {
 public:
  explicit FdWriter(int fd) : fd_(fd) {}
  ~FdWriter() override { close(); }
  FdWriter(const FdWriter&) = delete;
  FdWriter& operator=(const FdWriter&) = delete;

  Status write(std::string_view bytes) override {
    if (fd_ < 0) return fail("the pipe is closed");
    if (!write_all(fd_, bytes)) return fail(errno_text(errno));
    return {};
  }
  // Closing is how the child gets to see the end of its input. The -1 makes a second call, such as
  // the destructor's, do nothing.
  void close() override {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// Follows the shell's convention: a child that calls exit(3) gives 3, one killed by SIGKILL (9)
// gives 128 + 9 = 137.
std::int32_t exit_code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

class PosixProcess final : public Process {
 public:
  PosixProcess(pid_t pid, int out, int err, int in) : pid_(pid), out_(out), err_(err), in_(in) {}
  // Closes just the pipe ends nobody took; a taken one is -1 here and belongs to its reader or
  // writer.
  ~PosixProcess() override {
    if (out_ >= 0) ::close(out_);
    if (err_ >= 0) ::close(err_);
    if (in_ >= 0) ::close(in_);
    std::lock_guard lock(mutex_);
    if (!code_) {
      // Nobody waits for it any more (a server left running): reap it whenever it ends
      // so it does not linger as a zombie.
      std::thread([pid = pid_] {
        // The thread works on its own copy of the pid, as this object is gone while it waits.
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
      }).detach();
    }
  }
  PosixProcess(const PosixProcess&) = delete;
  PosixProcess& operator=(const PosixProcess&) = delete;

  std::unique_ptr<PipeReader> take_stdout() override { return take_reader(out_); }
  std::unique_ptr<PipeReader> take_stderr() override { return take_reader(err_); }
  std::unique_ptr<PipeWriter> take_stdin() override {
    if (in_ < 0) return nullptr;
    return std::make_unique<FdWriter>(std::exchange(in_, -1));
  }

  Result<std::int32_t> wait() override {
    // The end is awaited without reaping, so terminate() can still signal the process
    // (its pid cannot be reused before it is reaped, which happens only under the lock).
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) < 0) {
      if (errno == EINTR) continue;
      // Kept before locking, which may change errno.
      const int error = errno;
      std::lock_guard lock(mutex_);
      if (code_) return *code_;  // reaped by another wait
      return fail(errno_text(error));
    }
    std::lock_guard lock(mutex_);
    // Another wait or try_wait may have reaped the child between waitid and this lock; its stored
    // code is then the answer.
    if (code_) return *code_;
    int status = 0;
    // The child has already ended, so this returns at once and does not hold up others at the
    // lock.
    while (::waitpid(pid_, &status, 0) < 0) {
      if (errno != EINTR) return fail(errno_text(errno));
    }
    code_ = exit_code_of(status);
    return *code_;
  }

  Status terminate() override {
    std::lock_guard lock(mutex_);
    // Once reaped, the pid may belong to an unrelated process, so no signal is sent and the call
    // counts as done.
    if (code_) return {};
    if (::kill(pid_, SIGKILL) != 0) return fail(errno_text(errno));
    return {};
  }

  // Has three outcomes: an error, an empty optional while the child still runs, or its exit code.
  // A child found ended is reaped here, and later calls answer from code_.
  Result<std::optional<std::int32_t>> try_wait() override {
    std::lock_guard lock(mutex_);
    if (code_) return std::optional<std::int32_t>(*code_);
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done < 0) return fail(errno_text(errno));
    if (done == 0) return std::optional<std::int32_t>();
    code_ = exit_code_of(status);
    return std::optional<std::int32_t>(*code_);
  }

 private:
  // Leaves -1 behind, so ownership moves exactly once: a second call, or a stream that was never
  // piped, gives null.
  static std::unique_ptr<PipeReader> take_reader(int& fd) {
    if (fd < 0) return nullptr;
    return std::make_unique<FdReader>(std::exchange(fd, -1));
  }

  pid_t pid_;
  int out_;
  int err_;
  int in_;
  std::mutex mutex_;
  std::optional<std::int32_t> code_;
};

// An end of -1 is not open. Streams that are inherited or go to /dev/null leave both ends so.
struct Pipe {
  int read = -1;
  int write = -1;
  void close_both() {
    if (read >= 0) ::close(read);
    if (write >= 0) ::close(write);
    read = write = -1;
  }
};

// Sets up one standard stream of the child: a pipe end, /dev/null, or inherited.
Status plan_stream(posix_spawn_file_actions_t& actions, Stdio mode, int target, bool child_reads, Pipe& pipe) {
  if (mode == Stdio::Inherit) return {};
  if (mode == Stdio::Null) {
    // These functions return the error number itself and do not report through errno.
    const int rc =
        posix_spawn_file_actions_addopen(&actions, target, "/dev/null", child_reads ? O_RDONLY : O_WRONLY, 0);
    return rc == 0 ? Status{} : Status{fail(errno_text(rc))};
  }
  std::array<int, 2> fds{};
  // Close-on-exec keeps both ends out of other children started meanwhile; a stray copy of a write
  // end would hold back the end of the stream. The copy dup2 makes on `target` lacks the flag and
  // so survives the exec.
  if (::pipe2(fds.data(), O_CLOEXEC) != 0) return fail(errno_text(errno));
  // Stored before the next step can fail, so that the caller can close them.
  pipe.read = fds[0];
  pipe.write = fds[1];
  const int child_end = child_reads ? pipe.read : pipe.write;
  const int rc = posix_spawn_file_actions_adddup2(&actions, child_end, target);
  return rc == 0 ? Status{} : Status{fail(errno_text(rc))};
}

// This system cannot start a program as another user. A child that should run as the desktop's
// user, unelevated (wsl), gets this variable set to 1 instead, so that the stand-ins of the
// tests can record the request; every other child starts without it, whatever this process has.
constexpr std::string_view kAsDesktopUserVariable = "MORROWDESK_AS_DESKTOP_USER";

// This process's environment with `extra` set on top, as "NAME=value" entries, and the
// desktop user's mark as `as_desktop_user` says.
Result<std::vector<std::string>> child_environment(const std::vector<std::pair<std::string, std::string>>& extra,
                                                   bool as_desktop_user) {
  std::vector<std::string> entries;
  for (const auto& [name, value] : extra) {
    // The length is given because the NUL would otherwise end the literal. A name "A=B" with value
    // "c" would be read back as "A" with value "B=c", and a NUL would cut the entry short.
    if (name.empty() || name.find_first_of(std::string_view("=\0", 2)) != std::string::npos ||
        value.find('\0') != std::string::npos) {
      return fail(errno_text(EINVAL));
    }
  }
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const std::string_view name = text.substr(0, text.find('='));
    // Inherited entries that are about to be set are dropped, so the child does not see the old
    // value beside the new one.
    const bool replaced =
        name == kAsDesktopUserVariable ||
        std::any_of(extra.begin(), extra.end(), [&](const auto& variable) { return variable.first == name; });
    if (!replaced) entries.emplace_back(text);
  }
  for (const auto& [name, value] : extra) {
    // The mark is skipped even when the caller lists it: `as_desktop_user` alone decides.
    if (name != kAsDesktopUserVariable) entries.push_back(std::string(name).append("=").append(value));
  }
  if (as_desktop_user) entries.push_back(std::string(kAsDesktopUserVariable).append("=1"));
  return entries;
}

}  // namespace

Result<std::unique_ptr<Process>> PosixProcessLauncher::start(const ProcessSpec& spec) {
  auto environment = child_environment(spec.environment, spec.as_desktop_user);
  if (!environment) return fail(environment.error());
  std::vector<char*> envp;
  // These pointers lead into the strings of `environment`, which must stay alive and unchanged
  // until the spawn.
  for (std::string& entry : environment.value()) envp.push_back(entry.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  Pipe out;
  Pipe err;
  Pipe in;
  auto cleanup = [&] { posix_spawn_file_actions_destroy(&actions); };
  for (auto [mode, target, child_reads, pipe] :
       {std::tuple{spec.out, STDOUT_FILENO, false, &out}, std::tuple{spec.err, STDERR_FILENO, false, &err},
        std::tuple{spec.in, STDIN_FILENO, true, &in}}) {
    // A failure at a later stream also closes the pipes made for the earlier ones.
    if (Status planned = plan_stream(actions, mode, target, child_reads, *pipe); !planned) {
      cleanup();
      out.close_both();
      err.close_both();
      in.close_both();
      return fail(planned.error());
    }
  }

  std::vector<char*> argv;
  // Copied because argv takes pointers to non-const characters. The program as given also serves
  // as argv[0].
  std::string program = spec.program;
  std::vector<std::string> args = spec.args;
  argv.push_back(program.data());
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  // The child starts with default signal handling, whatever this process ignores.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t all;
  sigfillset(&all);
  posix_spawnattr_setsigdefault(&attr, &all);
  sigset_t none;
  // A blocked signal stays blocked across exec, so the child is given an empty mask.
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, program.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  cleanup();
  // The child's ends belong to the child now.
  if (out.write >= 0) ::close(out.write);
  // Were a write end left open here, reading that pipe would not reach its end even after the
  // child has exited.
  if (err.write >= 0) ::close(err.write);
  if (in.read >= 0) ::close(in.read);
  if (rc != 0) {
    if (out.read >= 0) ::close(out.read);
    if (err.read >= 0) ::close(err.read);
    if (in.write >= 0) ::close(in.write);
    return fail(errno_text(rc));
  }
  return std::unique_ptr<Process>(std::make_unique<PosixProcess>(pid, out.read, err.read, in.write));
}

}  // namespace md::posix
