// The queue of work for the UI thread, free of any toolkit: a fake loop stands in for the
// toolkit's, woken through the hook the way an idle callback or a posted message wakes it.
#include "shell/page/ui_queue.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/ui_queue_posters.hpp"

namespace md::page {
namespace {

// The toolkit's loop: the hook counts the wakes it is asked for, and each wake is one
// run_one() call on the thread that turns the loop.
class FakeLoop {
 public:
  explicit FakeLoop(UiQueue& queue) : queue_(queue) {
    queue_.set_wake([this] {
      {
        std::lock_guard lock(mutex_);
        ++pending_;
        ++wakes_;
      }
      changed_.notify_all();
    });
  }
  ~FakeLoop() { queue_.set_wake({}); }
  FakeLoop(const FakeLoop&) = delete;
  FakeLoop& operator=(const FakeLoop&) = delete;

  // Runs the pending wakes, one at a time, until none is left.
  void drain() {
    while (take_one()) queue_.run_one();
  }
  // Waits for a wake (bounded) and runs it, until `done`; false on time-out.
  bool turn_until(const std::function<bool()>& done, std::chrono::seconds bound = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!done()) {
      std::unique_lock lock(mutex_);
      if (!changed_.wait_until(lock, deadline, [this] { return pending_ > 0; })) return false;
      --pending_;
      lock.unlock();
      queue_.run_one();
    }
    return true;
  }
  [[nodiscard]] int wakes() const {
    std::lock_guard lock(mutex_);
    return wakes_;
  }
  [[nodiscard]] int pending() const {
    std::lock_guard lock(mutex_);
    return pending_;
  }

 private:
  bool take_one() {
    std::lock_guard lock(mutex_);
    if (pending_ == 0) return false;
    --pending_;
    return true;
  }

  UiQueue& queue_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  int pending_ = 0;
  int wakes_ = 0;
};

TEST(UiQueue, RunsOneTaskPerWakeInOrderAndAsksForOneWakeAtATime) {
  UiQueue queue;
  queue.bind_to_current_thread();
  FakeLoop loop(queue);
  std::vector<int> ran;
  for (int i = 0; i < 3; ++i) queue.post([&ran, i] { ran.push_back(i); });
  // However many tasks wait, one wake is outstanding at a time.
  EXPECT_EQ(loop.wakes(), 1);
  EXPECT_EQ(loop.pending(), 1);

  queue.run_one();
  EXPECT_EQ(ran, (std::vector<int>{0}));
  EXPECT_EQ(loop.pending(), 2) << "the next task got its wake before this one ran";

  loop.drain();
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(loop.wakes(), 3) << "no wake once the queue is empty";

  // An empty queue is woken again by the next task.
  queue.post([&ran] { ran.push_back(3); });
  EXPECT_EQ(loop.wakes(), 4);
  loop.drain();
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3}));
  queue.run_one();  // a stray wake runs nothing
  EXPECT_EQ(ran.size(), 4U);
}

TEST(UiQueue, TasksPostedBeforeTheHookWaitForIt) {
  UiQueue queue;
  queue.bind_to_current_thread();
  bool ran = false;
  queue.post([&ran] { ran = true; });
  FakeLoop loop(queue);
  EXPECT_EQ(loop.wakes(), 1) << "the hook is asked at once for the task that waited";
  loop.drain();
  EXPECT_TRUE(ran);
}

TEST(UiQueue, ATaskThatThrowsIsReportedAndTheNextOneStillRuns) {
  UiQueue queue;
  queue.bind_to_current_thread();
  FakeLoop loop(queue);
  std::vector<std::string> ran;
  queue.post([&ran] {
    ran.emplace_back("first");
    throw std::runtime_error("the window is gone");
  });
  queue.post([&ran] {
    ran.emplace_back("second");
    throw 7;  // NOLINT(hicpp-exception-baseclass): not every throw is an exception class
  });
  queue.post([&ran] { ran.emplace_back("third"); });
  ::testing::internal::CaptureStderr();
  loop.drain();
  const std::string reported = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(ran, (std::vector<std::string>{"first", "second", "third"}));
  EXPECT_NE(reported.find("[morrowdesk] a UI task failed: the window is gone\n"), std::string::npos) << reported;
  EXPECT_NE(reported.find("[morrowdesk] a UI task failed\n"), std::string::npos) << reported;
}

TEST(UiQueue, TasksOfEachThreadRunInTheirOrderOnTheUiThread) {
  UiQueue queue;
  queue.bind_to_current_thread();
  FakeLoop loop(queue);
  test::UiQueuePosters posters(queue, 4, 500);
  // The loop turns while the others post.
  ASSERT_TRUE(loop.turn_until([&] { return posters.all_ran(); }));
  posters.join();
  posters.expect_each_thread_in_order();
  EXPECT_EQ(loop.pending(), 0) << "a wake left over after the last task";
}

TEST(UiQueue, RunOrPostRunsAtOnceOnlyOnTheUiThread) {
  UiQueue queue;
  queue.bind_to_current_thread();
  FakeLoop loop(queue);
  bool here = false;
  queue.run_or_post([&] { here = true; });
  EXPECT_TRUE(here);
  EXPECT_TRUE(queue.on_ui_thread());

  std::atomic<bool> there{false};
  std::atomic<bool> ran_inline{false};
  std::atomic<bool> other_is_ui{true};
  std::thread other([&] {
    other_is_ui = queue.on_ui_thread();
    queue.run_or_post([&] { there = true; });
    ran_inline = there.load();
  });
  other.join();
  EXPECT_FALSE(other_is_ui);
  EXPECT_FALSE(ran_inline);
  loop.drain();
  EXPECT_TRUE(there);
}

TEST(UiQueue, ClosingDropsQueuedAndLaterWorkAndReleasesIt) {
  UiQueue queue;
  queue.bind_to_current_thread();
  FakeLoop loop(queue);
  auto token = std::make_shared<int>(1);
  const std::weak_ptr<int> watch = token;
  bool ran = false;
  queue.post([&ran, token = std::move(token)] { ran = true; });
  queue.close();
  EXPECT_TRUE(watch.expired());
  queue.post([&ran] { ran = true; });
  EXPECT_EQ(loop.wakes(), 1) << "a closed queue asks for no wake";
  loop.drain();
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace md::page
