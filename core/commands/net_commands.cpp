/*
 * Adapts the page's JSON calls to the network services: a handler takes its arguments out of the
 * JSON, calls one service function and wraps the answer or the error text in a CommandResult.
 * Nothing here catches an exception from reading an argument, so it reaches the caller.
 */
#include "core/commands/net_commands.hpp"

#include "core/app/app.hpp"
#include "core/net/probe.hpp"
#include "core/net/support_contact.hpp"
#include "core/net/update_check.hpp"

namespace md {

CommandResult check_network_command(App& app, const Json& /*args*/) {
  // One snapshot serves both the test and the probe, so a change to the parameters in between
  // can't empty the address that is being used.
  const InstallParams params = app.state.install_params_snapshot();
  if (!params.script_url) return CommandResult::success(false);
  return CommandResult::success(probe_origin(app, *params.script_url));
}

CommandResult probe_script_url_command(App& app, const Json& args) {
  return CommandResult::success(probe_origin(app, args.at("scriptUrl").get<std::string>()));
}

CommandResult check_update_command(App& app, const Json& /*args*/) {
  if (const Status started = start_update_check(app); !started) return CommandResult::failure(started.error());
  return CommandResult::success();
}

CommandResult submit_support_contact_command(App& app, const Json& args) {
  const Status submitted =
      submit_support_contact(app, args.at("wechat").get<std::string>(), args.at("email").get<std::string>());
  if (!submitted) return CommandResult::failure(submitted.error());
  return CommandResult::success();
}

}  // namespace md
