#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace md::page {

// Work for the UI thread, from any thread. Tasks run one at a time, in the order they were
// posted, one per wake of the toolkit's loop, so window, tray and input events interleave
// with them. Free of any toolkit: each shell supplies the wake hook that has its loop call
// run_one() on the UI thread (an idle callback on GTK, a posted window message on Win32).
class UiQueue {
 public:
  UiQueue() = default;
  ~UiQueue();
  UiQueue(const UiQueue&) = delete;
  UiQueue& operator=(const UiQueue&) = delete;

  // The hook that asks the UI thread for one run_one() call soon. It is called with the
  // queue's lock held, from any thread, once for each run_one() the queue wants: never
  // again before that call. Tasks posted before there is a hook wait for it.
  void set_wake(std::function<void()> wake);

  // The calling thread becomes the UI thread (before the loop runs).
  void bind_to_current_thread();
  [[nodiscard]] bool on_ui_thread() const;

  // Queues `task`; dropped once the queue is closed.
  void post(std::function<void()> task);
  // Runs `task` at once on the UI thread, otherwise queues it.
  void run_or_post(std::function<void()> task);

  // UI thread, when woken: runs the oldest task. The next one, if any, gets its wake before
  // this one runs. A task that throws is reported and the queue carries on.
  void run_one();

  // The loop has ended: queued and later tasks are dropped (their captures released).
  void close();

 private:
  mutable std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
  std::function<void()> wake_;
  bool woken_ = false;  // a run_one() call is on its way
  bool closed_ = false;
  std::thread::id ui_thread_;
};

}  // namespace md::page
