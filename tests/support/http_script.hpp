#pragma once

// Answers for FakeHttp by address, and a way to wait until requests have been made (the
// telemetry sends from threads of its own).

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/ports/network.hpp"

namespace md::test {

class HttpScript {
 public:
  using Answer = std::function<Result<HttpResponse>(const HttpRequest&)>;

  // Every request for exactly `url` gets this answer; unknown addresses fail like a host
  // that cannot be resolved.
  void on(const std::string& url, Answer answer) {
    std::lock_guard lock(state_->mutex);
    state_->answers[url] = std::move(answer);
  }
  void on_status(const std::string& url, int status, std::string body = {}) {
    on(url, [status, body](const HttpRequest&) { return Result<HttpResponse>(HttpResponse{status, body}); });
  }
  void on_error(const std::string& url, std::string error) {
    on(url, [error](const HttpRequest&) { return Result<HttpResponse>(fail(error)); });
  }

  // The responder to hand to FakeHttp::respond_with.
  [[nodiscard]] std::function<Result<HttpResponse>(const HttpRequest&)> responder() const {
    return [state = state_](const HttpRequest& request) -> Result<HttpResponse> {
      Answer answer;
      {
        std::lock_guard lock(state->mutex);
        state->seen.push_back(request);
        const auto found = state->answers.find(request.url);
        if (found != state->answers.end()) answer = found->second;
      }
      state->changed.notify_all();
      Result<HttpResponse> result = answer ? answer(request) : Result<HttpResponse>(fail("Could not resolve host"));
      {
        std::lock_guard lock(state->mutex);
        ++state->answered;
      }
      state->changed.notify_all();
      return result;
    };
  }

  // Waits until `count` requests have been answered; false when the bound passes first.
  bool wait_answered(std::size_t count, std::chrono::milliseconds bound = std::chrono::seconds(10)) const {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, bound, [&] { return state_->answered >= count; });
  }
  // Waits until `count` requests have arrived (answered or not).
  bool wait_seen(std::size_t count, std::chrono::milliseconds bound = std::chrono::seconds(10)) const {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, bound, [&] { return state_->seen.size() >= count; });
  }
  [[nodiscard]] std::vector<HttpRequest> seen() const {
    std::lock_guard lock(state_->mutex);
    return state_->seen;
  }
  [[nodiscard]] std::vector<std::string> urls() const {
    std::vector<std::string> out;
    for (const auto& r : seen()) out.push_back(r.url);
    return out;
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::map<std::string, Answer> answers;
    std::vector<HttpRequest> seen;
    std::size_t answered = 0;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// The install log's lines without their time stamps.
std::vector<std::string> log_texts(const std::string& content);

}  // namespace md::test
