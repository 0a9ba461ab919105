/*
 * Builds a diagnostic line completely before passing it to a single fwrite by length, so no
 * terminating NUL is needed.
 */
#include "core/util/diagnostics.hpp"

#include <cstdio>

namespace md {

std::string diagnostic_line(std::string_view what) { return std::string(kDiagnosticPrefix) + std::string(what); }

void write_stderr(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

void report_diagnostic(std::string_view what) { write_stderr(diagnostic_line(what) + "\n"); }

}  // namespace md
