#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/json.hpp"

namespace md {

class App;

// The answer to a command: a JSON value, or an error text for the page.
struct CommandResult {  // NOLINT(bugprone-exception-escape): holds a Json, whose move is noexcept
  bool ok = true;
  Json value;
  std::string error;

  static CommandResult success(Json value = nullptr) { return {true, std::move(value), {}}; }
  static CommandResult failure(std::string message) { return {false, nullptr, std::move(message)}; }
};

enum class ArgType {
  Text,        // a JSON string, required
  TextOrNull,  // a JSON string or null; a missing key counts as null
  Boolean,     // a JSON boolean, required
};

struct ArgSpec {
  std::string key;
  ArgType type;
};

// Where a command runs: UI commands one at a time in arrival order on the shell's UI
// thread, background commands on core's pool.
enum class RunOn { Ui, Background };

struct CommandDef {
  std::string name;
  RunOn run_on = RunOn::Ui;
  std::vector<ArgSpec> args;
  std::function<CommandResult(App&, const Json& args)> handler;
};

class CommandRegistry {
 public:
  void add(CommandDef def);
  [[nodiscard]] const CommandDef* find(std::string_view name) const;
  // Every command's name, in alphabetical order.
  [[nodiscard]] std::vector<std::string_view> names() const;

 private:
  std::map<std::string, CommandDef, std::less<>> defs_;
};

// The error text for `args` (an object) against the command's schema, or nothing when they fit.
std::optional<std::string> validate_command_args(const CommandDef& def, const Json& args);

std::string unknown_command_error(std::string_view name);

using CommandReply = std::function<void(CommandResult)>;

// Checks the command and its arguments, then runs it where it belongs and hands the
// result to `reply` (on the thread that ran it). Bad names and arguments are answered at
// once and the handler does not run.
void dispatch_command(App& app, std::string_view name, const Json& args, CommandReply reply);

}  // namespace md
