/*
 * Reads the machine policies from the registry, turns the reading into log lines and returns it to
 * the caller. The lines already logged are kept in the app state, so frequent readings don't fill
 * the log. The telemetry decision builds on the same reading and adds the user's own switch.
 */
#include "core/context/policies.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "core/context/app_context.hpp"
#include "core/util/diagnostics.hpp"

namespace md {
namespace {

constexpr std::string_view kProblemPrefix = "==> Machine policy ";

// A list is joined with commas and a string is written without quotes; other values appear as
// JSON. A list of "a" and "b" under the name Hosts becomes " Hosts=a,b".
std::string configured_summary(const Json& configured) {
  if (configured.empty()) return "==> Machine policies: none configured";
  std::string line = "==> Machine policies in force:";
  for (const auto& [name, value] : configured.items()) {
    line += " " + name + "=";
    if (value.is_array()) {
      std::string hosts;
      for (const Json& host : value) hosts += (hosts.empty() ? "" : ",") + host.get<std::string>();
      line += hosts;
    } else if (value.is_string()) {
      line += value.get<std::string>();
    } else {
      line += value.dump();
    }
  }
  return line;
}

void log_once(AppContext& app, const std::vector<std::string>& lines) {
  // Before the start-up worker opens the log the lines would be lost: they wait for a
  // reading after that.
  if (!app.install_log.is_open()) return;
  // New lines are recorded inside the update but written after it, which keeps file output out of
  // the update callback.
  std::vector<std::string> fresh;
  app.state.logged_policy_lines.update([&](std::vector<std::string>& logged) {
    for (const std::string& line : lines) {
      if (std::find(logged.begin(), logged.end(), line) != logged.end()) continue;
      logged.push_back(line);
      fresh.push_back(line);
    }
  });
  for (const std::string& line : fresh) {
    app.install_log.append(line);
    // A malformed value is also worth a line where the administrator's tools look.
    if (line.starts_with(kProblemPrefix)) app.diagnose(diagnostic_line(line) + "\n");
  }
}

}  // namespace

PolicyReading read_policies(AppContext& app) {
  PolicyReading reading = read_machine_policies(app.platform.registry);
  std::vector<std::string> lines{configured_summary(reading.configured)};
  for (const std::string& problem : reading.problems) {
    lines.push_back(std::string(kProblemPrefix) + problem + "; it counts as not configured");
  }
  // A changed policy gives a different summary and so a new line. Changing back to an earlier
  // state gives none, because that exact text was logged before.
  log_once(app, lines);
  return reading;
}

bool telemetry_allowed(AppContext& app) {
  // The machine policy is asked first; when it turns telemetry off, the user's switch isn't read
  // at all.
  if (current_policies(app).telemetry_off) return false;
  return !user_turned_telemetry_off(app.platform.registry, app.accounts.user_settings, app.platform.environment);
}

}  // namespace md
