/*
 * Starts programs in process groups of their own, runs a virtual X server and inspects its screen
 * over an Xlib connection. A Child holds one process from fork until it is reaped; XServer keeps
 * Xvfb in one, and run_tool wraps one around a short command. Waiting for an exit goes through the
 * polling in wait_until. The window and pixel calls use the display connection unchecked, so ok()
 * must hold before they are called. Once the connection is set up, X errors are ignored in the
 * whole process, and a vanished window shows only in the calls' results.
 */
#include "desktop_harness.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <sys/wait.h>

extern char** environ;

namespace md::test::desktop {
namespace {

// X errors (a window that went away between two calls) are expected here, not fatal.
int ignore_x_error(Display* /*display*/, XErrorEvent* /*event*/) { return 0; }

// A window without a name and one that has just vanished both give an empty string.
std::string window_name(Display* display, Window window) {
  char* name = nullptr;
  if (XFetchName(display, window, &name) != 0 && name != nullptr) {
    std::string out = name;
    XFree(name);
    return out;
  }
  return {};
}

// The stacking order is kept, and is_topmost depends on it. A window that is gone gives an empty
// list, as one without children does.
std::vector<Window> children_of(Display* display, Window parent) {
  Window root = 0;
  Window up = 0;
  Window* kids = nullptr;
  unsigned count = 0;
  std::vector<Window> out;
  if (XQueryTree(display, parent, &root, &up, &kids, &count) != 0 && kids != nullptr) {
    out.assign(kids, kids + count);  // bottom to top
    XFree(kids);
  }
  return out;
}

}  // namespace

// The condition is tested before the clock, so a zero bound still tests it once, and a change
// during the last sleep still counts. The wait can overrun the bound by about one step plus the
// time `done` takes.
bool wait_until(const std::function<bool()>& done, milliseconds bound, milliseconds step) {
  const auto deadline = Clock::now() + bound;
  while (!done()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(step);
  }
  return true;
}

std::vector<std::string> environment_with(const std::map<std::string, std::string>& overrides) {
  std::vector<std::string> out;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const std::string name = text.substr(0, text.find('='));
    // An overridden entry is left out here and added once below, since with two entries of one
    // name a lookup could find the old one. With DISPLAY=:0 inherited and :99 given, only
    // DISPLAY=:99 remains.
    if (overrides.find(name) == overrides.end()) out.push_back(text);
  }
  for (const auto& [name, value] : overrides) out.push_back(name + "=" + value);
  return out;
}

// ---------------------------------------------------------------------------------------- Child

Child::Child(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& out_path,
             const std::string& err_path, int keep_fd) {
  // The argument arrays are built before the fork so that the child need not allocate. They point
  // into the caller's strings, which outlive the exec; the const_cast only satisfies its
  // signature.
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  // Close-on-exec applies to these descriptors but not to the copies dup2 makes as 1 and 2.
  // Appending keeps the output of an earlier run that used the same path.
  const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    const int null = ::open("/dev/null", O_RDONLY);
    ::dup2(null, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    // Clears close-on-exec in the child alone; the parent's copy keeps the flag, so children
    // started later do not inherit it.
    if (keep_fd >= 0) ::fcntl(keep_fd, F_SETFD, 0);
    // Our own signal dispositions are not the child's business.
    ::signal(SIGPIPE, SIG_DFL);
    ::execvpe(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  // Set on both sides of the fork, so the group exists whichever process runs first and a signal
  // to -pid finds it.
  if (pid > 0) ::setpgid(pid, pid);
  ::close(out);
  ::close(err);
  // A failed fork leaves -1 here, and started() is false. A failed exec still counts as started
  // and shows as exit code 127.
  pid_ = pid;
}

Child::~Child() { stop(); }

// Also reaps the process and stores its exit code, which can be collected only once. Later calls
// answer from the stored code without asking the system about a pid that may have been reused.
bool Child::running() {
  if (pid_ <= 0 || exit_code_) return false;
  int status = 0;
  const pid_t done = ::waitpid(pid_, &status, WNOHANG);
  if (done == pid_) {
    exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return false;
  }
  // 0 means still alive. An error from waitpid counts as not running, but leaves no exit code.
  return done == 0;
}

std::optional<int> Child::wait_exit(milliseconds bound) {
  // The result is also empty, and at once, for a process that never started.
  if (wait_until([this] { return !running(); }, bound, milliseconds(20))) return exit_code_;
  return std::nullopt;
}

void Child::terminate() {
  if (running()) ::kill(pid_, SIGTERM);
}

void Child::stop(milliseconds grace) {
  // Negating a pid of -1 or 0 would signal process 1 or the caller's own group.
  if (pid_ <= 0) return;
  if (running()) {
    ::kill(-pid_, SIGTERM);
    // Tests whether there is an exit code, not its value: an exit with 0 is no reason to kill.
    if (!wait_exit(grace)) {
      ::kill(-pid_, SIGKILL);
      (void)wait_exit(milliseconds(5000));
    }
  }
  // Whatever the process left behind in its group goes too.
  ::kill(-pid_, SIGKILL);
}

// ---------------------------------------------------------------------------------------- XServer

XServer::XServer(int width, int height, const std::string& log_dir) : width_(width), height_(height) {
  int fds[2];
  // Xvfb reports the display number it chose through this pipe. Both ends are close-on-exec; the
  // write end is passed as keep_fd so that Xvfb alone gets it.
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    error_ = "pipe failed";
    return;
  }
  // For example 1280x800x24. The depth of 24 gives the 8 bits per colour that the pixel scan
  // expects.
  const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  server_.emplace(std::vector<std::string>{"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", screen,
                                           "-nolisten", "tcp", "-noreset"},
                  environment_with({}), log_dir + "/xvfb.out", log_dir + "/xvfb.err", fds[1]);
  ::close(fds[1]);
  // With the parent's write end closed, an Xvfb that dies early ends the pipe, and the loop stops
  // without waiting the full 30 seconds.
  std::string number;
  const auto deadline = Clock::now() + seconds(30);
  // The number may arrive in pieces; only the newline shows that it is complete.
  while (Clock::now() < deadline && number.find('\n') == std::string::npos) {
    pollfd poll_fd{fds[0], POLLIN, 0};
    if (::poll(&poll_fd, 1, 200) > 0) {
      char buffer[32];
      const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
      if (n <= 0) break;
      number.append(buffer, static_cast<std::size_t>(n));
    }
  }
  ::close(fds[0]);
  if (number.find('\n') == std::string::npos) {
    error_ = "Xvfb did not report its display number (see " + log_dir + "/xvfb.err)";
    return;
  }
  name_ = ":" + number.substr(0, number.find('\n'));
  // Installed before the first request, because Xlib's default handler ends the process on an
  // error.
  XSetErrorHandler(ignore_x_error);
  display_ = XOpenDisplay(name_.c_str());
  if (display_ == nullptr) error_ = "cannot connect to " + name_;
}

XServer::~XServer() {
  // The connection goes before the server: closing it after the server had ended would run into
  // Xlib's I/O error handling, which exits the process.
  if (display_ != nullptr) XCloseDisplay(display_);
  display_ = nullptr;
  if (server_) server_->stop();
}

std::vector<unsigned long> XServer::find_windows(const std::string& name) {
  std::vector<unsigned long> out;
  for (const Window w : children_of(display_, DefaultRootWindow(display_))) {
    if (window_name(display_, w) == name) out.push_back(w);
  }
  return out;
}

// Depth first: each child is tested before its own descendants, and those before the next sibling.
// `parent` itself is not tested.
std::optional<unsigned long> XServer::find_descendant_by_class(unsigned long parent, const std::string& wm_class) {
  for (const Window w : children_of(display_, parent)) {
    XClassHint hint{};
    if (XGetClassHint(display_, w, &hint) != 0) {
      // Compares the instance name, the first of the two WM_CLASS strings. The result is kept
      // because both strings are freed before the return.
      const bool match = hint.res_name != nullptr && wm_class == hint.res_name;
      if (hint.res_name != nullptr) XFree(hint.res_name);
      if (hint.res_class != nullptr) XFree(hint.res_class);
      if (match) return w;
    }
    if (auto found = find_descendant_by_class(w, wm_class)) return found;
  }
  return std::nullopt;
}

bool XServer::is_viewable(unsigned long window) {
  XWindowAttributes attributes{};
  // IsViewable also requires every ancestor to be mapped, so a mapped window in a hidden parent
  // does not count.
  return XGetWindowAttributes(display_, window, &attributes) != 0 && attributes.map_state == IsViewable;
}

bool XServer::is_override_redirect(unsigned long window) {
  XWindowAttributes attributes{};
  return XGetWindowAttributes(display_, window, &attributes) != 0 && attributes.override_redirect != 0;
}

std::optional<Rect> XServer::geometry(unsigned long window) {
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(display_, window, &attributes) == 0) return std::nullopt;
  int x = 0;
  int y = 0;
  Window child = 0;
  // The attributes give a position relative to the parent, so the window's own origin is
  // translated to root coordinates.
  XTranslateCoordinates(display_, window, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
  return Rect{x, y, attributes.width, attributes.height};
}

// Windows after `window` in the list are above it. With A, window, menu, B from bottom to top, a
// viewable B makes this false, while the menu alone does not. A window that is not a child of the
// root gives false.
bool XServer::is_topmost(unsigned long window) {
  bool seen = false;
  for (const Window w : children_of(display_, DefaultRootWindow(display_))) {
    if (w == window) {
      seen = true;
      continue;
    }
    if (seen && is_viewable(w) && !is_override_redirect(w)) return false;
  }
  return seen;
}

std::vector<unsigned long> XServer::popups(int min_width, int min_height) {
  std::vector<unsigned long> out;
  for (const Window w : children_of(display_, DefaultRootWindow(display_))) {
    if (!is_viewable(w) || !is_override_redirect(w)) continue;
    const auto rect = geometry(w);
    if (rect && rect->width >= min_width && rect->height >= min_height) out.push_back(w);
  }
  return out;
}

void XServer::request_close(unsigned long window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
  // Format 32 makes Xlib read the data as longs, whatever their size.
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the server sends the message to the client that created the window.
  XSendEvent(display_, window, False, NoEventMask, &event);
  XFlush(display_);
}

// Without a window manager that offers _NET_WM_STATE_HIDDEN, GDK reads an unmap it did not ask
// for as its window being minimised, and the map that follows as its being restored.
void XServer::unmap(unsigned long window) {
  XUnmapWindow(display_, window);
  XFlush(display_);
}

void XServer::map(unsigned long window) {
  XMapWindow(display_, window);
  XFlush(display_);
}

namespace {

// Calls `visit(x, y)` for every pixel of `area` within `tolerance` of the colour.
template <class Visit>
bool scan(Display* display, const Rect& area, int red, int green, int blue, int tolerance, Visit visit) {
  // Reads the root window, so whatever covers a window is counted in its place. An area reaching
  // beyond the screen is an X error, which gives no image.
  XImage* image = XGetImage(display, DefaultRootWindow(display), area.x, area.y, static_cast<unsigned>(area.width),
                            static_cast<unsigned>(area.height), AllPlanes, ZPixmap);
  if (image == nullptr) return false;
  for (int y = 0; y < area.height; ++y) {
    for (int x = 0; x < area.width; ++x) {
      // Laid out as 0xRRGGBB: 0x6366f1 splits into 99, 102 and 241.
      const unsigned long pixel = XGetPixel(image, x, y);
      const int r = static_cast<int>((pixel >> 16U) & 0xFFU);
      const int g = static_cast<int>((pixel >> 8U) & 0xFFU);
      const int b = static_cast<int>(pixel & 0xFFU);
      // Inclusive and per channel: red 99 with tolerance 14 accepts 85 to 113.
      if (std::abs(r - red) <= tolerance && std::abs(g - green) <= tolerance && std::abs(b - blue) <= tolerance) {
        visit(x, y);
      }
    }
  }
  XDestroyImage(image);
  return true;
}

}  // namespace

// An area that could not be read gives 0, the same as one without a match.
int XServer::count_pixels(const Rect& area, int red, int green, int blue, int tolerance) {
  int count = 0;
  scan(display_, area, red, green, blue, tolerance, [&](int, int) { ++count; });
  return count;
}

int XServer::count_columns(const Rect& area, int red, int green, int blue, int tolerance, int min_per_column) {
  std::vector<int> per_column(static_cast<std::size_t>(area.width), 0);
  scan(display_, area, red, green, blue, tolerance, [&](int x, int) { ++per_column[static_cast<std::size_t>(x)]; });
  int columns = 0;
  // With counts of 12, 9 and 10 and a minimum of 10, the result is 2.
  for (const int n : per_column) columns += n >= min_per_column ? 1 : 0;
  return columns;
}

int run_tool(const std::vector<std::string>& argv, const std::vector<std::string>& env, milliseconds bound) {
  Child tool(argv, env, "/dev/null", "/dev/null");
  const auto code = tool.wait_exit(bound);
  // -1 stands for a time-out, a signal or a failed fork. On a time-out the destructor of `tool`
  // ends the process group.
  return code ? *code : -1;
}

}  // namespace md::test::desktop
