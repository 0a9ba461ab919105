/*
 * Starts Explorer detached with a switch that selects the given path, so the returned status
 * covers only the start itself.
 */
#include "core/system/explorer.hpp"

#include <string>
#include <utility>

#include "core/context/app_context.hpp"
#include "core/process/process_runs.hpp"

namespace md {

Status show_in_explorer(AppContext& app, std::string_view path) {
  ProcessSpec spec;
  spec.program = "explorer";
  spec.args = {"/select," + std::string(path)};
  spec.hide_window = false;
  return start_detached(app.platform.processes, std::move(spec));
}

}  // namespace md
