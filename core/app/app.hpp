#pragma once

#include "core/app/command_registry.hpp"
#include "core/context/app_context.hpp"

namespace md {

// The one application: the context every service and flow works with, plus the commands
// the page can invoke. The program registers the commands once it has made the App.
class App : public AppContext {
 public:
  using AppContext::AppContext;
  // Background commands still queued run before the registry they come from goes away.
  ~App() { shutdown(); }
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  CommandRegistry commands;
};

}  // namespace md
