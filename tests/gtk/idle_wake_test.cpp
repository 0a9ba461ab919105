// The UI queue on GTK's main loop: one task per idle callback, in the order posted. (Running
// at once on the UI thread and queueing from others: tests/page/ui_queue_test.cpp.)
#include "shell/gtk/idle_wake.hpp"

#include <glib.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/ui_queue_posters.hpp"

namespace md::gtk {
namespace {

// Runs the default main context until `done` or the bound passes; false on time-out.
bool spin_until(const std::function<bool()>& done, std::chrono::seconds bound = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    g_main_context_iteration(nullptr, FALSE);
  }
  return true;
}

TEST(IdleWake, TasksOfEachThreadRunInTheirOrderOnTheUiThread) {
  page::UiQueue queue;
  const IdleWake wake(queue);
  queue.bind_to_current_thread();
  test::UiQueuePosters posters(queue, 4, 500);
  posters.join();
  ASSERT_TRUE(spin_until([&] { return posters.all_ran(); }));
  posters.expect_each_thread_in_order();
}

TEST(IdleWake, OneTaskPerTurnSoOtherSourcesInterleave) {
  page::UiQueue queue;
  const IdleWake wake(queue);
  queue.bind_to_current_thread();
  std::vector<std::string> log;
  for (int i = 0; i < 3; ++i) queue.post([&log] { log.push_back("task"); });
  // Another source of the same priority, attached after the tasks were queued.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        static_cast<std::vector<std::string>*>(data)->push_back("other");
        return G_SOURCE_REMOVE;
      },
      &log, nullptr);
  ASSERT_TRUE(spin_until([&] { return log.size() == 4; }));
  EXPECT_NE(log.back(), "other") << "the other source waited for the whole queue";
}

TEST(IdleWake, ClosingDropsQueuedWorkAndReleasesIt) {
  auto token = std::make_shared<int>(1);
  std::weak_ptr<int> watch = token;
  bool ran = false;
  {
    page::UiQueue queue;
    const IdleWake wake(queue);
    queue.bind_to_current_thread();
    queue.post([&ran, token = std::move(token)] { ran = true; });
    queue.close();
    EXPECT_TRUE(watch.expired());
    queue.post([&ran] { ran = true; });
  }
  for (int i = 0; i < 10; ++i) g_main_context_iteration(nullptr, FALSE);
  EXPECT_FALSE(ran);
}

TEST(IdleWake, GoingAwayClosesTheQueueAndRemovesTheWaitingCallback) {
  // Nothing else waits on the default context.
  while (g_main_context_iteration(nullptr, FALSE) != FALSE) {
  }
  page::UiQueue queue;
  bool ran = false;
  {
    const IdleWake wake(queue);
    queue.bind_to_current_thread();
    queue.post([&ran] { ran = true; });
    EXPECT_TRUE(g_main_context_pending(nullptr));
  }
  // A callback left behind would reach a hook that is gone.
  EXPECT_FALSE(g_main_context_pending(nullptr));
  queue.post([&ran] { ran = true; });
  EXPECT_FALSE(g_main_context_pending(nullptr));
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace md::gtk
