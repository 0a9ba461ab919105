/*
 * Maps each failure kind to its fixed text, or to an empty view where the failure's own message
 * has to speak.
 */
#include "core/util/failure_kind.hpp"

namespace md {

std::string_view failure_text(FailureKind kind) {
  switch (kind) {
    case FailureKind::Other:
      return {};
    case FailureKind::RebootRequired:
      return "REBOOT_REQUIRED";
    case FailureKind::NetworkError:
      return "NETWORK_ERROR";
    case FailureKind::DiskError:
      return "DISK_ERROR";
    // Differs from the text of NetworkError only in letter case, so comparing the two must respect
    // case.
    case FailureKind::NoSourceReachable:
      return "network_error";
    case FailureKind::ExePathNotUtf8:
      return "Exe path contains invalid UTF-8";
    case FailureKind::ScriptNotRun:
    case FailureKind::NoAnswer:
      return {};
  }
  return {};
}

}  // namespace md
