/*
 * Runs work on threads in two ways. ThreadPool feeds a locked queue to a fixed number of threads,
 * which sleep until a task or the stop flag arrives. WorkerSet gives each piece of work its own
 * thread and a shared done flag, by which a later spawn finds the threads it can join. Both
 * destructors wait for the work to end.
 */
#include "core/util/thread_pool.hpp"

#include <algorithm>
#include <iterator>

namespace md {

ThreadPool::ThreadPool(std::size_t threads) {
  threads_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { run(); });
}

ThreadPool::~ThreadPool() { shutdown(); }

void ThreadPool::submit(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    tasks_.push_back(std::move(task));
  }
  wake_.notify_one();
}

void ThreadPool::shutdown() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& t : threads_) {
    if (t.joinable()) t.join();
  }
}

void ThreadPool::run() {
  while (true) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
      // The queue is empty here only when stopping, so queued tasks still run before the threads
      // leave.
      if (tasks_.empty()) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    // Runs without the lock, so a task may submit others; an exception that escapes it ends the
    // process.
    task();
  }
}

WorkerSet::~WorkerSet() { join_all(); }

void WorkerSet::spawn(std::function<void()> work) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  // Started before the set is touched: when no thread can be created, the exception
  // leaves every worker where it was (a finished one still waits for its join).
  std::thread thread([work = std::move(work), done] {
    work();
    *done = true;
  });
  std::vector<Worker> finished;
  {
    std::lock_guard lock(mutex_);
    // Running workers move to the front; the finished tail is taken out here and joined once the
    // lock is released.
    const auto split = std::partition(workers_.begin(), workers_.end(), [](const Worker& w) { return !*w.done; });
    finished.assign(std::make_move_iterator(split), std::make_move_iterator(workers_.end()));
    workers_.erase(split, workers_.end());
    workers_.push_back(Worker{std::move(thread), std::move(done)});
  }
  for (auto& w : finished) w.thread.join();  // already at their end
}

void WorkerSet::join_all() {
  // Joins without the lock, so a worker may still spawn another; the loop ends when a swap finds
  // the set empty.
  while (true) {
    std::vector<Worker> running;
    {
      std::lock_guard lock(mutex_);
      running.swap(workers_);
    }
    if (running.empty()) return;
    for (auto& w : running) {
      if (w.thread.joinable()) w.thread.join();
    }
  }
}

}  // namespace md
