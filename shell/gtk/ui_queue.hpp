#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace md::gtk {

// Work for the GTK main thread (the UI thread), from any thread. Tasks run one at a time, in
// the order they were posted, one per turn of the main loop, so window, tray and input
// callbacks interleave with them. g_main_context_invoke alone would not do: sources of the
// same priority carry no order between them.
class UiQueue {
 public:
  UiQueue() = default;
  ~UiQueue();
  UiQueue(const UiQueue&) = delete;
  UiQueue& operator=(const UiQueue&) = delete;

  // The calling thread becomes the UI thread (before the main loop runs).
  void bind_to_current_thread();
  [[nodiscard]] bool on_ui_thread() const;

  // Queues `task`. Tasks posted before the main loop runs wait for it.
  void post(std::function<void()> task);
  // Runs `task` at once on the UI thread, otherwise queues it.
  void run_or_post(std::function<void()> task);

  // The main loop has ended: queued and later tasks are dropped (their captures released).
  void close();

 private:
  static int drain_one(void* raw);
  void schedule_locked();

  mutable std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
  bool scheduled_ = false;
  bool closed_ = false;
  unsigned source_ = 0;
  std::thread::id ui_thread_;
};

}  // namespace md::gtk
