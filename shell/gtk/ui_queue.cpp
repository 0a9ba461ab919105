/*
 * Moves tasks from any thread onto the GLib main loop. post() appends to a deque and makes sure
 * one idle source exists; that source calls drain_one(), which runs one task per call and removes
 * itself once the deque is empty. One mutex guards the deque, the flags and the source id, and
 * tasks run with it released.
 */
#include "shell/gtk/ui_queue.hpp"

#include <glib.h>

#include <exception>
#include <string>

#include "core/util/diagnostics.hpp"

namespace md::gtk {

UiQueue::~UiQueue() { close(); }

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
  schedule_locked();
}

void UiQueue::run_or_post(std::function<void()> task) {
  if (on_ui_thread()) {
    task();
  } else {
    post(std::move(task));
  }
}

void UiQueue::close() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    dropped.swap(tasks_);
    // The source carries a raw pointer to this object, so it must not outlive it.
    if (scheduled_ && source_ != 0) g_source_remove(source_);
    scheduled_ = false;
    source_ = 0;
  }
  // Destroyed outside the lock: a capture's destructor may post again (and be dropped).
  dropped.clear();
}

void UiQueue::schedule_locked() {
  // One source serves the whole deque: three posts in a row add one source, which then fires three
  // times.
  if (scheduled_) return;
  scheduled_ = true;
  // g_idle_add attaches to the default main context from any thread and wakes it.
  source_ = g_idle_add_full(G_PRIORITY_DEFAULT, &UiQueue::drain_one, this, nullptr);
}

int UiQueue::drain_one(void* raw) {
  auto* self = static_cast<UiQueue*>(raw);
  std::function<void()> task;
  {
    std::lock_guard lock(self->mutex_);
    if (self->tasks_.empty() || self->closed_) {
      self->scheduled_ = false;
      self->source_ = 0;
      return G_SOURCE_REMOVE;
    }
    task = std::move(self->tasks_.front());
    self->tasks_.pop_front();
  }
  try {
    task();
  } catch (const std::exception& e) {
    report_diagnostic(std::string("a UI task failed: ") + e.what());
  } catch (...) {
    report_diagnostic("a UI task failed");
  }
  // Checked again because the task ran unlocked and may have posted more or closed the queue.
  // Clearing scheduled_ under the same lock lets the next post() add a new source.
  std::lock_guard lock(self->mutex_);
  if (self->tasks_.empty() || self->closed_) {
    self->scheduled_ = false;
    self->source_ = 0;
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace md::gtk
