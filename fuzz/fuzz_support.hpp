#pragma once

// What the fuzz targets share: a check that stops the run with a message (libFuzzer
// keeps the input that made it fail), and a small App made of fakes that keep nothing
// from one input to the next.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/app/app.hpp"
#include "core/ports/network.hpp"
#include "core/ports/shell.hpp"
#include "core/util/json.hpp"
#include "support/fake_ports.hpp"
#include "support/memory_files.hpp"
#include "support/memory_registry.hpp"
#include "support/test_app.hpp"

namespace md::fuzz {

// A broken property: the message goes to standard error and the run stops as a crash.
[[noreturn]] inline void broken(std::string_view what) {
  std::fprintf(stderr, "property broken: %.*s\n", static_cast<int>(what.size()), what.data());
  std::abort();
}

inline void check(bool holds, std::string_view what) {
  if (!holds) broken(what);
}

// A shell that answers at once and keeps only the events of the current input.
class QuietShell final : public Shell {
 public:
  void emit(std::string_view event, const Json& payload) override {
    std::lock_guard lock(mutex_);
    events_.emplace_back(std::string(event), payload);
  }
  void create_tray() override {}
  void set_tray_menu(const TrayMenu& /*menu*/) override {}
  [[nodiscard]] bool has_main_window() const override { return true; }
  void window(WindowAction /*action*/) override {}
  DialogAnswer ask(DialogKind /*kind*/, std::string_view /*title*/, std::string_view /*message*/) override {
    return DialogAnswer::None;
  }
  void inform(std::string_view /*title*/, std::string_view /*message*/) override {}
  Status open_url(std::string_view /*url*/) override { return {}; }
  void request_exit(int /*code*/) override {}
  void post_ui(std::function<void()> task) override { task(); }

  // The events since the last call, in emission order.
  std::vector<std::pair<std::string, Json>> take_events() {
    std::lock_guard lock(mutex_);
    std::vector<std::pair<std::string, Json>> out;
    out.swap(events_);
    return out;
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::string, Json>> events_;
};

// No network: every exchange fails, and only the last one is remembered.
class LastRequestHttp final : public HttpClient {
 public:
  Result<HttpResponse> exchange(const HttpExchange& exchange) override {
    std::lock_guard lock(mutex_);
    last_ = exchange;
    ++count_;
    return fail("no network in the fuzz run");
  }
  HttpProxySource proxy_source() override { return {}; }
  // The requests since the last call: how many, and the last one.
  std::pair<int, HttpRequest> take() {
    std::lock_guard lock(mutex_);
    std::pair<int, HttpRequest> out{count_, last_};
    count_ = 0;
    last_ = {};
    return out;
  }

 private:
  std::mutex mutex_;
  int count_ = 0;
  HttpRequest last_;
};

// An App of fakes for targets that run many inputs through one App: nothing it records
// grows from one input to the next (the install log file is never opened).
class QuietApp {
 public:
  QuietApp()
      : app(Platform{registry, environment, files, clock, autostart, power, processes, tcp, http}, {},
            Settings::compiled_defaults(), [](std::string_view /*line*/) {}) {
    app.attach_shell(shell);
  }
  ~QuietApp() { app.shutdown(); }
  QuietApp(const QuietApp&) = delete;
  QuietApp& operator=(const QuietApp&) = delete;

  test::MemoryRegistry registry;
  test::FakeEnvironment environment;
  test::MemoryFileSystem files;
  test::FakeClock clock;
  test::FakeAutostart autostart;
  test::RecordingPower power;
  test::NoProcesses processes;
  test::FakeTcp tcp;
  LastRequestHttp http;
  QuietShell shell;
  App app;  // declared last: it refers to everything above
};

// The whole input as text.
inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace md::fuzz
