/*
 * Collects the start-up facts the page asks for from cached state, the command line and the stored
 * install phase, and turns them into a JSON object.
 */
#include "core/lifecycle/initial_state.hpp"

#include "core/context/app_context.hpp"
#include "core/lifecycle/startup.hpp"
#include "core/server/server_probe.hpp"

namespace md {

Json InitialState::to_json() const {
  Json out = Json::object();
  out["installed"] = installed;
  out["server_running"] = server_running;
  out["starting"] = starting;
  out["has_install_params"] = has_install_params;
  out["network_error"] = network_error;
  return out;
}

InitialState current_initial_state(AppContext& app) {
  InitialState s;
  // An undetermined cache counts as not installed, so the answer can be false before the installed
  // check has run, and server_running is then false too.
  s.installed = app.state.installed.load() == InstalledCache::Installed;
  s.server_running = s.installed && probe_server(app).running;
  // The stored phase is read only when neither argument already says so.
  s.starting = app.has_arg("--start-install") || app.has_arg("--resume-install") || stored_install_pending(app);
  s.has_install_params = app.state.install_params_snapshot().has_names();
  s.network_error = app.state.network_error.load();
  return s;
}

}  // namespace md
