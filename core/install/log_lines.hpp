#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace md {

class AppContext;

// Removes terminal escape sequences (colours, cursor moves, window titles, character-set
// designations). A text without ESC comes back unchanged; nothing else is removed.
std::string strip_escape_sequences(std::string_view text);

// One line for the page's install log (`install-log`) and the install log file, with
// escape sequences removed. Never fails.
void emit_log_line(AppContext& app, std::string_view text);

// One progress step for the page (`install-step`).
void emit_step(AppContext& app, std::uint8_t step, std::uint8_t total, std::string_view label);

}  // namespace md
