#pragma once

// What the end-to-end tests of the desktop shell need around the program: a virtual X
// server, a tray host, the program as a child process, and a look at the screen from
// outside (windows, pixels, input, screenshots). Every process started here is ended when
// its object goes away, whatever the test did.

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

using Display = struct _XDisplay;

namespace md::test::desktop {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Polls `done` every `step` until it holds or `bound` passes. False on time-out.
bool wait_until(const std::function<bool()>& done, milliseconds bound, milliseconds step = milliseconds(50));

// A process in its own process group. Output goes to files; the group is ended (TERM, then
// KILL) when the object goes away.
class Child {
 public:
  // `env`: the whole environment of the child. `keep_fd`: a descriptor the child inherits
  // as itself (for Xvfb's -displayfd); -1 for none.
  Child(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& out_path,
        const std::string& err_path, int keep_fd = -1);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  [[nodiscard]] bool started() const { return pid_ > 0; }
  [[nodiscard]] pid_t pid() const { return pid_; }
  // True until the process has ended (and been reaped).
  bool running();
  // The exit code once it has ended within `bound` (-1 for a signal), else nothing.
  std::optional<int> wait_exit(milliseconds bound);
  // SIGTERM to the process alone (not its group).
  void terminate();
  // TERM to the group, KILL after `grace`.
  void stop(milliseconds grace = milliseconds(5000));

 private:
  pid_t pid_ = -1;
  std::optional<int> exit_code_;
};

// The caller's environment with `overrides` applied, as "NAME=value" entries.
std::vector<std::string> environment_with(const std::map<std::string, std::string>& overrides);

struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// Xvfb on a free display number, plus a connection to it.
class XServer {
 public:
  XServer(int width, int height, const std::string& log_dir);
  ~XServer();
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;

  [[nodiscard]] bool ok() const { return display_ != nullptr; }
  [[nodiscard]] const std::string& error() const { return error_; }
  [[nodiscard]] const std::string& name() const { return name_; }  // ":N"
  [[nodiscard]] Display* display() const { return display_; }
  [[nodiscard]] int width() const { return width_; }
  [[nodiscard]] int height() const { return height_; }

  // Top-level windows (children of the root) whose name is exactly `name`, mapped or not.
  std::vector<unsigned long> find_windows(const std::string& name);
  // The first child window, at any depth below `parent`, whose class name is `wm_class`.
  std::optional<unsigned long> find_descendant_by_class(unsigned long parent, const std::string& wm_class);
  bool is_viewable(unsigned long window);
  bool is_override_redirect(unsigned long window);
  // Position on the screen and size.
  std::optional<Rect> geometry(unsigned long window);
  // True when no viewable top-level window, other than pop-ups (menus), is above `window`.
  bool is_topmost(unsigned long window);
  // Viewable override-redirect top-level windows (menus, tooltips) at least this big.
  std::vector<unsigned long> popups(int min_width, int min_height);
  // What the user's close button does: WM_DELETE_WINDOW to the window.
  void request_close(unsigned long window);
  // What a window manager does to minimise a window and to restore it: unmap it, map it.
  void unmap(unsigned long window);
  void map(unsigned long window);
  // How many pixels of `area` are within `tolerance` of the colour.
  int count_pixels(const Rect& area, int red, int green, int blue, int tolerance);
  // How many columns of `area` hold at least `min_per_column` such pixels.
  int count_columns(const Rect& area, int red, int green, int blue, int tolerance, int min_per_column);

 private:
  std::string error_;
  std::string name_;
  int width_ = 0;
  int height_ = 0;
  Display* display_ = nullptr;
  std::optional<Child> server_;
};

// Runs a short command to its end (xdotool, import) with the given environment.
int run_tool(const std::vector<std::string>& argv, const std::vector<std::string>& env,
             milliseconds bound = milliseconds(30000));

}  // namespace md::test::desktop
