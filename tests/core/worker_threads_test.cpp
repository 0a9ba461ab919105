// What happens when the system cannot create another thread. The address-space limit of a
// child process is lowered until a new thread's stack no longer fits; that needs POSIX
// resource limits and cannot run beside a sanitizer's shadow memory.
#include <gtest/gtest.h>

#if !defined(_WIN32)

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <string>
#include <system_error>
#include <thread>

#include <sys/resource.h>

#include "core/app/app.hpp"
#include "core/lifecycle/startup.hpp"
#include "core/util/thread_pool.hpp"
#include "support/test_app.hpp"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define MORROWDESK_TEST_UNDER_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define MORROWDESK_TEST_UNDER_SANITIZER 1
#endif
#endif

namespace md {
namespace {

// Room left above what the process uses: far less than a thread's stack.
constexpr rlim_t kMargin = 1U << 20U;

bool can_starve_threads() {
#if defined(MORROWDESK_TEST_UNDER_SANITIZER)
  return false;
#else
  rlimit stack{};
  if (getrlimit(RLIMIT_STACK, &stack) != 0) return false;
  return stack.rlim_cur == RLIM_INFINITY || stack.rlim_cur >= 4 * kMargin;
#endif
}

int thread_count() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("Threads:")) return std::stoi(line.substr(8));
  }
  return -1;
}

// Lowers the address-space limit to just above the current use; returns the old limit.
rlimit leave_no_room_for_threads() {
  rlimit old{};
  (void)getrlimit(RLIMIT_AS, &old);
  std::ifstream statm("/proc/self/statm");
  unsigned long pages = 0;
  statm >> pages;
  rlimit tight = old;
  tight.rlim_cur = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + kMargin;
  (void)setrlimit(RLIMIT_AS, &tight);
  return old;
}

TEST(WorkerSetDeathTest, AThreadThatCannotBeCreatedLeavesTheSetUsable) {
  if (!can_starve_threads()) GTEST_SKIP() << "thread creation cannot be made to fail here";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        WorkerSet workers;
        const int before = thread_count();
        std::promise<void> ran;
        workers.spawn([&ran] { ran.set_value(); });
        ran.get_future().wait();
        // The first worker has ended, but the set joins it only at the next spawn.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (thread_count() != before) {
          if (std::chrono::steady_clock::now() > deadline) std::_Exit(3);
          std::this_thread::yield();
        }
        const rlimit old = leave_no_room_for_threads();
        bool refused = false;
        try {
          workers.spawn([] {});
        } catch (const std::system_error&) {
          refused = true;
        }
        (void)setrlimit(RLIMIT_AS, &old);
        if (!refused) std::_Exit(2);
        std::promise<void> later;
        workers.spawn([&later] { later.set_value(); });
        later.get_future().wait();
        workers.join_all();
        std::_Exit(0);
      },
      testing::ExitedWithCode(0), "");
}

TEST(SetupStepDeathTest, NoThreadForTheStartupWorkerEndsTheProgramWithTheFatalMessage) {
  if (!can_starve_threads()) GTEST_SKIP() << "thread creation cannot be made to fail here";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        test::TestApp t;
        // The same fakes, but diagnostics on the real standard error stream.
        App app(t.app.platform, {}, Settings::compiled_defaults());
        app.attach_shell(t.shell);
        (void)leave_no_room_for_threads();
        run_setup_step(app);
      },
      testing::ExitedWithCode(1), "failed to spawn thread");
}

}  // namespace
}  // namespace md

#endif  // !_WIN32
