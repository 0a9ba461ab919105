#pragma once

#include <string_view>

namespace md {

// The failures the flows tell apart. Each one but Other has one fixed text, which is what
// the page, the logs and standard error see; the flows decide by the kind, never by a text.
enum class FailureKind {
  Other,              // anything else; its own text says what went wrong
  RebootRequired,     // the installation goes on after a Windows restart
  NetworkError,       // the install script could not download (its exit code 2)
  DiskError,          // not enough free space for the install script (its exit code 3)
  NoSourceReachable,  // neither the script host nor a mirror answers
  ExePathNotUtf8,     // the program's own path is not valid Unicode
  ScriptNotRun,       // the install script's address was refused or not confirmed; its text says which
  NoAnswer,           // a program ran past its time bound and was ended; its text names it and the bound
};

// The fixed text of a failure of `kind`: "REBOOT_REQUIRED", "NETWORK_ERROR", "DISK_ERROR",
// "network_error" and "Exe path contains invalid UTF-8"; empty for Other, ScriptNotRun
// and NoAnswer, whose texts say more.
std::string_view failure_text(FailureKind kind);

}  // namespace md
