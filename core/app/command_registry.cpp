/*
 * Keeps the commands by name and takes a call from its name and JSON arguments to a reply. The
 * arguments are checked against the definition before anything is queued, so handlers can read
 * their declared keys without testing them again. A failed lookup or check is answered on the
 * caller's thread.
 */
#include "core/app/command_registry.hpp"

#include <exception>

#include "core/app/app.hpp"

namespace md {
namespace {

std::string_view type_name(ArgType type) {
  switch (type) {
    case ArgType::Text:
      return "a string";
    case ArgType::TextOrNull:
      return "a string or null";
    case ArgType::Boolean:
      return "a boolean";
  }
  return "a value";
}

bool fits(ArgType type, const Json& value) {
  switch (type) {
    case ArgType::Text:
      return value.is_string();
    case ArgType::TextOrNull:
      return value.is_string() || value.is_null();
    case ArgType::Boolean:
      return value.is_boolean();
  }
  return false;
}

// A std::exception from a handler becomes a failed reply instead of escaping into the thread that
// runs the task; anything else thrown passes through.
CommandResult run_guarded(App& app, const CommandDef& def, const Json& args) {
  try {
    return def.handler(app, args);
  } catch (const std::exception& e) {
    return CommandResult::failure("command '" + def.name + "' failed: " + e.what());
  }
}

}  // namespace

// The name is copied out before def is moved into the map. A second definition under the same name
// replaces the first.
void CommandRegistry::add(CommandDef def) {
  std::string name = def.name;
  defs_.insert_or_assign(std::move(name), std::move(def));
}

const CommandDef* CommandRegistry::find(std::string_view name) const {
  const auto it = defs_.find(name);
  return it == defs_.end() ? nullptr : &it->second;
}

// The views point into the map's keys, so they must not outlive the registry.
std::vector<std::string_view> CommandRegistry::names() const {
  std::vector<std::string_view> out;
  out.reserve(defs_.size());
  for (const auto& entry : defs_) out.emplace_back(entry.first);
  return out;
}

std::optional<std::string> validate_command_args(const CommandDef& def, const Json& args) {
  if (!args.is_object()) {
    return "invalid arguments for command '" + def.name + "': expected a JSON object";
  }
  for (const ArgSpec& expected : def.args) {
    const auto it = args.find(expected.key);
    if (it == args.end()) {
      // Only a nullable key may be absent. Keys the schema does not list are ignored.
      if (expected.type == ArgType::TextOrNull) continue;
      return "invalid argument '" + expected.key + "' for command '" + def.name + "': missing required key (expected " +
             std::string(type_name(expected.type)) + ")";
    }
    // For example, keepConfig given as "yes" fails here with "expected a boolean, got string".
    if (!fits(expected.type, *it)) {
      return "invalid argument '" + expected.key + "' for command '" + def.name + "': expected " +
             std::string(type_name(expected.type)) + ", got " + it->type_name();
    }
  }
  return std::nullopt;
}

std::string unknown_command_error(std::string_view name) { return "unknown command '" + std::string(name) + "'"; }

void dispatch_command(App& app, std::string_view name, const Json& args, CommandReply reply) {
  const CommandDef* def = app.commands.find(name);
  if (def == nullptr) {
    reply(CommandResult::failure(unknown_command_error(name)));
    return;
  }
  if (auto error = validate_command_args(*def, args)) {
    reply(CommandResult::failure(*error));
    return;
  }
  // args is copied because the task may run after this call has returned. def stays a pointer into
  // the registry, whose map keeps its entries in place when others are added.
  auto task = [&app, def, args, reply = std::move(reply)]() { reply(run_guarded(app, *def, args)); };
  if (def->run_on == RunOn::Ui) {
    app.shell().post_ui(std::move(task));
  } else {
    app.pool.submit(std::move(task));
  }
}

}  // namespace md
