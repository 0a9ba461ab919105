/*
 * Runs queued tasks on a fixed set of threads, and separately holds one-off threads until they are
 * joined. Stopping either one joins its threads, so it must not be done from one of them.
 */
#include "core/app/thread_pool.hpp"

namespace md {

ThreadPool::ThreadPool(std::size_t threads) {
  threads_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { run(); });
}

ThreadPool::~ThreadPool() { shutdown(); }

void ThreadPool::submit(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    // A task that arrives once shutdown has begun is dropped, and the caller is not told.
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
      // The queue can be empty here only when stopping, so tasks queued before shutdown still run.
      if (tasks_.empty()) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
  }
}

WorkerSet::~WorkerSet() { join_all(); }

void WorkerSet::spawn(std::function<void()> work) {
  std::lock_guard lock(mutex_);
  threads_.emplace_back(std::move(work));
}

void WorkerSet::join_all() {
  while (true) {
    std::vector<std::thread> running;
    {
      std::lock_guard lock(mutex_);
      // The threads are joined outside the lock, so a running worker can still spawn another; the
      // loop repeats until a swap finds none.
      running.swap(threads_);
    }
    if (running.empty()) return;
    for (auto& t : running) {
      if (t.joinable()) t.join();
    }
  }
}

}  // namespace md
