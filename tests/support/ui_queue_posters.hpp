#pragma once

// Threads that post numbered tasks to a UI queue at once, for the tests of the queue and of
// each toolkit's wake hook: every task records, under its thread, its number and whether it
// ran on the thread that was the UI thread when the posters were made.
#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "shell/page/ui_queue.hpp"

namespace md::test {

class UiQueuePosters {
 public:
  UiQueuePosters(page::UiQueue& queue, int threads, int tasks)
      : tasks_(tasks), seen_(static_cast<std::size_t>(threads)), ui_thread_(std::this_thread::get_id()) {
    for (int t = 0; t < threads; ++t) {
      posters_.emplace_back([this, &queue, t] {
        for (int i = 0; i < tasks_; ++i) {
          queue.post([this, t, i] {
            if (std::this_thread::get_id() != ui_thread_) wrong_thread_ = true;
            seen_[static_cast<std::size_t>(t)].push_back(i);
            ++ran_;
          });
        }
      });
    }
  }
  ~UiQueuePosters() { join(); }
  UiQueuePosters(const UiQueuePosters&) = delete;
  UiQueuePosters& operator=(const UiQueuePosters&) = delete;

  void join() {
    for (auto& poster : posters_) {
      if (poster.joinable()) poster.join();
    }
  }
  [[nodiscard]] bool all_ran() const { return ran_ == static_cast<int>(seen_.size()) * tasks_; }

  // Every task ran, on the UI thread, and those of one thread in the order it posted them.
  void expect_each_thread_in_order() const {
    EXPECT_FALSE(wrong_thread_);
    for (const auto& order : seen_) {
      ASSERT_EQ(order.size(), static_cast<std::size_t>(tasks_));
      for (int i = 0; i < tasks_; ++i) EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
    }
  }

 private:
  const int tasks_;
  std::vector<std::vector<int>> seen_;  // UI thread only, until the tasks have run
  const std::thread::id ui_thread_;
  std::atomic<int> ran_{0};
  std::atomic<bool> wrong_thread_{false};
  std::vector<std::thread> posters_;
};

}  // namespace md::test
