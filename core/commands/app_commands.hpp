#pragma once

namespace md {

class CommandRegistry;

// Registers every command the page can invoke, with its argument schema and thread.
void register_app_commands(CommandRegistry& registry);

}  // namespace md
