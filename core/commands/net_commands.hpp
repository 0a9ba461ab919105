#pragma once

#include "core/app/command_registry.hpp"

namespace md {

// The page's commands of the network services.

// check_network (background): whether the host of the configured script address answers;
// false when no script address is configured.
CommandResult check_network_command(App& app, const Json& args);
// probe_script_url: whether the host of `scriptUrl` answers.
CommandResult probe_script_url_command(App& app, const Json& args);
// check_update: starts an update check (unless one runs) and answers null at once.
CommandResult check_update_command(App& app, const Json& args);
// submit_support_contact (background): null once an address accepted the contact.
CommandResult submit_support_contact_command(App& app, const Json& args);

}  // namespace md
