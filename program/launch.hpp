#pragma once

// The start-up both shells share: the platform services, the elevation step, the
// application context and the single-instance guard, in this order, before any window.

#include <string>
#include <vector>

namespace md {
class App;
class Power;
class Shell;
}  // namespace md

namespace md::program {

// What differs between the desktop shell and the headless one.
class Frontend {
 public:
  virtual ~Frontend() = default;
  // The keep-awake service of this shell.
  virtual Power& power() = 0;
  // Creates the shell for `app`; it does not run yet.
  virtual Shell& create_shell(App& app) = 0;
  // Runs the shell until the program exits (set-up step, event loop, exit step) and
  // returns the exit code.
  virtual int run() = 0;
  // This copy ends before its shell ran: it relaunched itself elevated, or another copy
  // runs and has been asked to bring its window forward.
  virtual void end_early(int /*code*/) {}
};

// `args` are the program's arguments without the program path. Returns the exit code.
int launch(std::vector<std::string> args, Frontend& frontend);

}  // namespace md::program
