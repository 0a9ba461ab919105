/*
 * Carries tasks from any thread to the UI thread, one per wake-up. woken_ records that a wake-up
 * is outstanding, so many posts cause one call of the hook, and run_one asks again while tasks
 * remain. After close, posts are dropped.
 */
#include "shell/page/ui_queue.hpp"

#include <exception>
#include <string>
#include <utility>

#include "core/util/diagnostics.hpp"

namespace md::page {

UiQueue::~UiQueue() { close(); }

void UiQueue::set_wake(std::function<void()> wake) {
  std::lock_guard lock(mutex_);
  wake_ = std::move(wake);
  // Tasks posted before there was a hook.
  if (!tasks_.empty() && !woken_ && !closed_ && wake_) {
    woken_ = true;
    wake_();
  }
}

void UiQueue::bind_to_current_thread() {
  std::lock_guard lock(mutex_);
  ui_thread_ = std::this_thread::get_id();
}

bool UiQueue::on_ui_thread() const {
  std::lock_guard lock(mutex_);
  return ui_thread_ == std::this_thread::get_id();
}

void UiQueue::post(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  if (closed_) return;
  tasks_.push_back(std::move(task));
  // The hook runs with mutex_ held, so it must not call back into the queue directly.
  if (!woken_ && wake_) {
    woken_ = true;
    wake_();
  }
}

void UiQueue::run_or_post(std::function<void()> task) {
  if (on_ui_thread()) {
    // Runs ahead of tasks already queued, and its exceptions reach the caller.
    task();
  } else {
    post(std::move(task));
  }
}

void UiQueue::run_one() {
  std::function<void()> task;
  {
    std::lock_guard lock(mutex_);
    if (tasks_.empty() || closed_) {
      woken_ = false;
      return;
    }
    task = std::move(tasks_.front());
    tasks_.pop_front();
    if (!tasks_.empty() && wake_) {
      // woken_ stays true here because this call replaces the wake-up just used.
      wake_();
    } else {
      woken_ = false;
    }
  }
  try {
    // Runs without the lock, so a task may post more work.
    task();
  } catch (const std::exception& e) {
    report_diagnostic(std::string("a UI task failed: ") + e.what());
  } catch (...) {
    report_diagnostic("a UI task failed");
  }
}

void UiQueue::close() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    woken_ = false;
    dropped.swap(tasks_);
  }
  // Destroyed outside the lock: a capture's destructor may post again (and be dropped).
  dropped.clear();
}

}  // namespace md::page
