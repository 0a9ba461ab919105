#include "platform/win32/win32_single_instance.hpp"

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

#include "win32/win32_test_support.hpp"

#include "platform/win32/win32_process_launcher.hpp"

namespace md::win32 {
namespace {

using namespace std::chrono_literals;

// A name of this test's own, so no running installer (or other test run) is met.
std::string guard_name() {
  return "com.morrowdesk.installer.test-" + std::to_string(::GetCurrentProcessId()) + "-" +
         ::testing::UnitTest::GetInstance()->current_test_info()->name();
}

// Runs the helper program as a copy guarded by `name`; its exit code (0: a later copy).
int run_child(const std::string& name) {
  ProcessSpec spec;
  spec.program = testing::child_program();
  spec.args = {"single-instance", name};
  spec.in = Stdio::Null;
  spec.out = Stdio::Null;
  spec.err = Stdio::Null;
  auto process = Win32ProcessLauncher().start(spec);
  EXPECT_TRUE(process) << process.error();
  if (!process) return -1;
  auto code = process.value()->wait();
  EXPECT_TRUE(code) << code.error();
  return code ? code.value() : -1;
}

// Counts the calls of on_second_start, which come from the guard's thread.
class StartCounter {
 public:
  std::function<void()> callback() {
    return [this] {
      std::lock_guard lock(mutex_);
      ++count_;
      changed_.notify_all();
    };
  }
  bool wait_for(int count, std::chrono::milliseconds bound = 10s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, bound, [&] { return count_ >= count; });
  }
  int count() {
    std::lock_guard lock(mutex_);
    return count_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int count_ = 0;
};

TEST(Win32SingleInstance, LaterCopiesSignalTheFirstOncePerStart) {
  StartCounter starts;
  Win32SingleInstance first(guard_name());
  ASSERT_TRUE(first.acquire(starts.callback()));
  EXPECT_NE(first.scope(), Win32SingleInstance::Scope::None) << "the guard runs without objects";

  StartCounter never;
  Win32SingleInstance second(guard_name());
  EXPECT_FALSE(second.acquire(never.callback()));
  ASSERT_TRUE(starts.wait_for(1));

  // Two more starts close together are two calls, not one.
  EXPECT_FALSE(Win32SingleInstance(guard_name()).acquire(never.callback()));
  EXPECT_FALSE(Win32SingleInstance(guard_name()).acquire(never.callback()));
  ASSERT_TRUE(starts.wait_for(3));
  EXPECT_EQ(never.count(), 0);
}

TEST(Win32SingleInstance, EndedFirstCopyLeavesThePlaceFree) {
  StartCounter starts;
  {
    Win32SingleInstance first(guard_name());
    ASSERT_TRUE(first.acquire(starts.callback()));
  }  // the destructor stops the waiting thread and gives up the objects
  StartCounter again;
  Win32SingleInstance next(guard_name());
  ASSERT_TRUE(next.acquire(again.callback()));
  EXPECT_FALSE(Win32SingleInstance(guard_name()).acquire(nullptr));
  EXPECT_TRUE(again.wait_for(1));
  EXPECT_EQ(starts.count(), 0);
}

TEST(Win32SingleInstance, OtherNamesDoNotMeet) {
  Win32SingleInstance first(guard_name() + ".a");
  Win32SingleInstance other(guard_name() + ".b");
  EXPECT_TRUE(first.acquire(nullptr));
  EXPECT_TRUE(other.acquire(nullptr));
}

// The real case: the later copy is another program started in the same session.
TEST(Win32SingleInstance, LaterCopyInAnotherProcess) {
  StartCounter starts;
  Win32SingleInstance first(guard_name());
  ASSERT_TRUE(first.acquire(starts.callback()));
  EXPECT_EQ(run_child(guard_name()), 0) << "the other program found the running copy";
  EXPECT_TRUE(starts.wait_for(1));
}

TEST(Win32SingleInstance, AnotherProcessIsFirstWhenNoneRuns) { EXPECT_EQ(run_child(guard_name()), 3); }

TEST(Win32SingleInstance, SecondAcquireOfTheRunningCopyChangesNothing) {
  StartCounter starts;
  Win32SingleInstance first(guard_name());
  ASSERT_TRUE(first.acquire(starts.callback()));
  EXPECT_TRUE(first.acquire(nullptr));
  EXPECT_FALSE(Win32SingleInstance(guard_name()).acquire(nullptr));
  EXPECT_TRUE(starts.wait_for(1));
}

// Any process of the user may make objects of the session under the names the guard once
// used; where the guard's objects are in its private namespace, they no longer stop the start
// nor hear from it.
TEST(Win32SingleInstance, SessionObjectsOfTheNameMadeFirstDoNotStopTheStart) {
  const std::string name = guard_name();
  const std::wstring session_name = L"Local\\" + testing::wide(name);
  UniqueHandle squatter_mutex(::CreateMutexW(nullptr, TRUE, session_name.c_str()));
  UniqueHandle squatter_show(::CreateSemaphoreW(nullptr, 0, 1, (session_name + L".show").c_str()));
  ASSERT_TRUE(squatter_mutex.valid() && squatter_show.valid()) << ::GetLastError();

  StartCounter starts;
  Win32SingleInstance first(name);
  const bool running = first.acquire(starts.callback());
  if (first.scope() == Win32SingleInstance::Scope::Session) {
    GTEST_SKIP() << "this system has no private namespaces (Wine's CreateBoundaryDescriptorW makes none), so the "
                    "guard keeps the session's names here";
  }
  EXPECT_EQ(first.scope(), Win32SingleInstance::Scope::PrivateNamespace);
  EXPECT_TRUE(running) << "the objects made first stopped the start";
  EXPECT_FALSE(Win32SingleInstance(name).acquire(nullptr));
  EXPECT_TRUE(starts.wait_for(1)) << "a later copy still finds the running one";
  EXPECT_EQ(::WaitForSingleObject(squatter_show.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT))
      << "the later copy signalled the other program's semaphore";
}

}  // namespace
}  // namespace md::win32
