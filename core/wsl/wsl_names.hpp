#pragma once

#include <string_view>

// The names on the WSL side that the installer relies on: where its commands run, where
// the server leaves its pid file and its logs, how it is stopped, and where the uninstall
// script is found.
namespace md {

// Every command inside WSL runs in this distribution as this user.
inline constexpr std::string_view kWslDistribution = "Ubuntu";
inline constexpr std::string_view kWslUser = "root";

// While it listens, the server keeps the pid file /tmp/kestro-master-<port>.pid.
inline constexpr std::string_view kServerPidFolder = "/tmp/";
inline constexpr std::string_view kServerPidPrefix = "kestro-master-";
inline constexpr std::string_view kServerPidSuffix = ".pid";

// The server writes its logs as kestro-<...>.log into this folder.
inline constexpr std::string_view kServerLogFolder = "/root/.kestro/logger/";
inline constexpr std::string_view kServerLogPattern = "kestro-*.log";

// The stop command. Each pattern matches a server's command line but not its own text
// ("[m]orrowdesk server" is not matched by the pattern [m]orrowdesk server), so pkill
// never ends the shell that runs it before the second pkill has run.
inline constexpr std::string_view kServerStopScript = "pkill -f '[m]orrowdesk server' ; pkill -f '[k]estro server'";

// Where the uninstall script lives below each script host.
inline constexpr std::string_view kUninstallScriptPath = "/kestro-ai/morrowdesk/main/scripts/uninstall.sh";

}  // namespace md
