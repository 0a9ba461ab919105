#pragma once

#include <string>
#include <string_view>

// The program's diagnostic lines on the standard error stream. Lines of the program's own
// making start with "[morrowdesk] ", so they stand out among the libraries' messages.
namespace md {

inline constexpr std::string_view kDiagnosticPrefix = "[morrowdesk] ";

// "[morrowdesk] " followed by `what` (no line end).
std::string diagnostic_line(std::string_view what);

// Writes `text` to the standard error stream as it is, in one piece, and flushes it.
void write_stderr(std::string_view text);

// Writes "[morrowdesk] " + `what` + a line feed to the standard error stream, in one piece.
void report_diagnostic(std::string_view what);

}  // namespace md
