#pragma once

// Small fakes of the platform services: an environment, a settable clock, launch at
// login (with a settable program path) and a power service that records its requests.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/ports/autostart.hpp"
#include "core/ports/clock.hpp"
#include "core/ports/environment.hpp"
#include "core/ports/power.hpp"
#include "support/trace.hpp"

namespace md::test {

// Set every member before the App is made: the install log path is taken from `temp`.
class FakeEnvironment final : public Environment {
 public:
  std::map<std::string, std::string, std::less<>> vars;
  std::string temp = "/fake/temp";
  std::optional<std::string> appdata = std::string("/fake/appdata");
  Result<std::string> exe = std::string("/fake/bin/morrowdesk-installer");
  bool elevated = true;
  std::optional<Account> program;
  std::optional<Account> desktop;

  [[nodiscard]] std::optional<std::string> variable(std::string_view name) const override {
    const auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  }
  [[nodiscard]] std::string temp_dir() const override { return temp; }
  [[nodiscard]] std::optional<std::string> appdata_dir() const override { return appdata; }
  [[nodiscard]] Result<std::string> executable_path() const override { return exe; }
  [[nodiscard]] bool is_elevated() const override { return elevated; }
  [[nodiscard]] std::optional<Account> program_account() const override { return program; }
  [[nodiscard]] std::optional<Account> desktop_account() const override { return desktop; }
};

// Time stands still until a test moves it; sleeping only moves it forward.
class FakeClock final : public Clock {
 public:
  using time_point = std::chrono::system_clock::time_point;

  [[nodiscard]] time_point now() const override {
    std::lock_guard lock(mutex_);
    return now_;
  }
  void sleep_for(std::chrono::milliseconds duration) const override { advance(duration); }

  void set(time_point at) {
    std::lock_guard lock(mutex_);
    now_ = at;
  }
  // Whole seconds since 1970 (negative: before 1970).
  void set_unix_seconds(std::int64_t seconds) { set(time_point(std::chrono::seconds(seconds))); }
  void advance(std::chrono::milliseconds by) const {
    std::lock_guard lock(mutex_);
    now_ += by;
  }

 private:
  mutable std::mutex mutex_;
  mutable time_point now_{std::chrono::seconds(1700000000)};
};

class FakeAutostart final : public Autostart {
 public:
  std::atomic<bool> enabled{false};
  std::atomic<bool> fail_query{false};
  std::atomic<bool> fail_enable{false};
  std::atomic<bool> fail_disable{false};
  std::atomic<bool> fail_launch_program{false};
  std::atomic<bool> fail_remove_registration{false};
  std::atomic<int> enable_calls{0};
  std::atomic<int> disable_calls{0};
  std::atomic<int> remove_registration_calls{0};
  Trace* trace = nullptr;  // set before the App is used

  Result<bool> is_enabled() override {
    note("autostart query");
    if (fail_query) return fail("autostart query failed");
    return enabled.load();
  }
  Status enable() override {
    note("autostart enable");
    ++enable_calls;
    if (fail_enable) return fail("autostart enable failed");
    enabled = true;
    return {};
  }
  Status disable() override {
    note("autostart disable");
    ++disable_calls;
    if (fail_disable) return fail("autostart disable failed");
    enabled = false;
    return {};
  }
  Result<std::string> launch_program() override {
    note("autostart launch program");
    if (fail_launch_program) return fail("autostart launch program failed");
    std::lock_guard lock(mutex_);
    return program_;
  }
  Status remove_registration() override {
    note("autostart remove registration");
    ++remove_registration_calls;
    if (fail_remove_registration) return fail("autostart remove registration failed");
    enabled = false;
    return {};
  }

  // What launch_program answers with: a path, or a failure.
  void set_program(Result<std::string> path) {
    std::lock_guard lock(mutex_);
    program_ = std::move(path);
  }

 private:
  void note(const char* line) const {
    if (trace != nullptr) trace->add(line);
  }

  std::mutex mutex_;
  Result<std::string> program_ = std::string("/opt/morrowdesk/morrowdesk-installer");
};

class RecordingPower final : public Power {
 public:
  Trace* trace = nullptr;  // set before the App is used

  void set_keep_awake(bool on) override {
    if (trace != nullptr) trace->add(on ? "keep-awake on" : "keep-awake off");
    std::lock_guard lock(mutex_);
    requests_.push_back(on);
  }
  // Every request in order: true switched keep-awake on, false off.
  [[nodiscard]] std::vector<bool> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<bool> requests_;
};

}  // namespace md::test
