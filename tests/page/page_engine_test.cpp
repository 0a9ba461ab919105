// The page engine both desktop shells are built on, driven through a shell of fake
// primitives: when the set-up step runs, readiness across documents, the order of events and
// answers, answers to a document that is gone, foreign and malformed messages, the exit code
// and the guards of dialogs and addresses.
#include "shell/page/page_engine.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/app/app.hpp"
#include "support/case_name.hpp"
#include "support/test_app.hpp"

namespace md::page {
namespace {

constexpr std::string_view kOwnPage = "morrowdesk://app/index.html";
constexpr std::chrono::seconds kWait{10};

// A shell whose primitives only record what the engine asked of them. The thread that makes
// it is its UI thread; tasks for that thread wait until run_ui().
class FakeShell final : public PageEngine {
 public:
  explicit FakeShell(App& app) : PageEngine(app), ui_thread_(std::this_thread::get_id()) {}

  // What a shell reports to the engine, opened up for the tests.
  using PageEngine::exit_code;
  using PageEngine::exit_requested;
  using PageEngine::flush_page;
  using PageEngine::page_closed;
  using PageEngine::page_document_started;
  using PageEngine::page_message;
  using PageEngine::page_state;
  using PageEngine::page_unavailable;
  using PageEngine::setup_fallback_elapsed;
  using PageEngine::start_page;
  using PageEngine::stop_page;

  // The members of Shell the engine leaves to the shell.
  void create_tray() override {}
  void set_tray_menu(const TrayMenu& /*menu*/) override {}
  [[nodiscard]] bool has_main_window() const override { return true; }
  void window(WindowAction /*action*/) override {}
  void inform(std::string_view /*title*/, std::string_view /*message*/) override {}
  void post_ui(std::function<void()> task) override {
    std::lock_guard lock(mutex_);
    ui_tasks_.push_back(std::move(task));
  }

  // Runs the tasks queued for the UI thread (and the ones they queue).
  void run_ui() {
    while (true) {
      std::function<void()> task;
      {
        std::lock_guard lock(mutex_);
        if (ui_tasks_.empty()) return;
        task = std::move(ui_tasks_.front());
        ui_tasks_.pop_front();
      }
      task();
    }
  }

  // What the primitives were asked, in order.
  [[nodiscard]] std::vector<std::string> log() const {
    std::lock_guard lock(mutex_);
    return log_;
  }
  [[nodiscard]] std::string transcript() const {
    std::string out;
    for (const std::string& entry : log()) out += (out.empty() ? "" : " | ") + entry;
    return out;
  }
  // Waits until `entry` is in the log.
  bool wait_for(const std::string& entry) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kWait, [&] { return std::find(log_.begin(), log_.end(), entry) != log_.end(); });
  }

  DialogAnswer answer = DialogAnswer::Yes;

 private:
  void record(std::string entry) {
    {
      std::lock_guard lock(mutex_);
      log_.push_back(std::move(entry));
    }
    changed_.notify_all();
  }

  [[nodiscard]] bool on_ui_thread_impl() const override { return std::this_thread::get_id() == ui_thread_; }
  bool wake_flush_impl() override {
    record("wake");
    return true;
  }
  void deliver_reply_impl(std::uint64_t id, const CommandResult& result) override {
    record("#" + std::to_string(id) + (result.ok ? "=" + result.value.dump() : "!" + result.error));
  }
  void forget_reply_impl(std::uint64_t id) override { record("forget #" + std::to_string(id)); }
  void deliver_events_impl(const PageEvents& events) override {
    std::string batch = "[";
    for (const auto& [name, payload] : events) batch += (batch.size() > 1 ? " " : "") + name;
    record(batch + "]");
  }
  void arm_fallback_impl(unsigned ms) override { record("arm " + std::to_string(ms)); }
  void cancel_fallback_impl() override { record("cancel"); }
  DialogAnswer ask_impl(DialogKind /*kind*/, std::string_view title, std::string_view /*message*/) override {
    record("ask " + std::string(title));
    return answer;
  }
  Status open_web_address_impl(const std::string& url) override {
    record("open " + url);
    return {};
  }
  void end_loop_impl() override { record("end loop"); }
  void setup_done_impl() override { record("setup"); }
  void report_impl(const std::string& line) override { record("report: " + line); }

  const std::thread::id ui_thread_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> ui_tasks_;
  std::vector<std::string> log_;
};

// An App of fakes with two commands of its own: "echo" answers its arguments on the UI
// thread, "echo_bg" on a thread of the background pool.
struct EngineFixture {
  EngineFixture() {
    for (const auto& [name, run_on] : {std::pair{"echo", RunOn::Ui}, std::pair{"echo_bg", RunOn::Background}}) {
      t.app.commands.add(CommandDef{.name = name, .run_on = run_on, .args = {}, .handler = [](App&, const Json& args) {
                                      return CommandResult::success(args);
                                    }});
    }
  }

  // Runs a script of words against the engine (on the UI thread):
  //   start, start-none        the window is up, with a page on its way or without one
  //   fallback, ui, flush      the fallback timer fires; queued UI tasks run; a flush
  //   doc, unavailable, closed a new document; no page for good; the web view went away
  //   stop                     the loop ended
  //   emit:NAME                an event
  //   ready, call:N, noid      from the page: ready; "echo" with call id N; "echo" without one
  //   bad:N, junk              a command without a name but with call id N; not JSON at all
  //   foreign:N                "echo" with call id N from a document that is not the page
  //   wk-ready:N, wk-call:N,   the same through a transport that answers each message itself
  //   wk-junk:N, wk-foreign:N  (WebKit), the shell keeping its reply under number N
  //   hold, run                UI commands wait in the queue of core; they run
  void run(const std::string& script) {
    std::istringstream words(script);
    std::string word;
    while (words >> word) step(word);
  }

  void step(const std::string& word) {
    const std::size_t colon = word.find(':');
    const std::string verb = word.substr(0, colon);
    const std::string arg = colon == std::string::npos ? "" : word.substr(colon + 1);
    const auto number = [&] { return static_cast<std::uint64_t>(std::stoull(arg)); };
    const auto call = [&](std::uint64_t id) { return R"({"cmd":"echo","id":)" + std::to_string(id) + "}"; };
    if (verb == "start") return shell.start_page(true);
    if (verb == "start-none") return shell.start_page(false);
    if (verb == "fallback") return shell.setup_fallback_elapsed();
    if (verb == "ui") return shell.run_ui();
    if (verb == "flush") return shell.flush_page();
    if (verb == "doc") return shell.page_document_started();
    if (verb == "unavailable") return shell.page_unavailable();
    if (verb == "closed") return shell.page_closed();
    if (verb == "stop") return shell.stop_page();
    if (verb == "emit") return shell.emit(arg, nullptr);
    if (verb == "ready") return shell.page_message(kOwnPage, R"({"ready":true})");
    if (verb == "call") return shell.page_message(kOwnPage, call(number()));
    if (verb == "noid") return shell.page_message(kOwnPage, R"({"cmd":"echo"})");
    if (verb == "bad") return shell.page_message(kOwnPage, R"({"id":)" + arg + "}");
    if (verb == "junk") return shell.page_message(kOwnPage, "not json");
    if (verb == "foreign") return shell.page_message("http://127.0.0.1/index.html", call(number()));
    if (verb == "wk-ready") return shell.page_message(kOwnPage, R"({"ready":true})", number());
    if (verb == "wk-call") return shell.page_message(kOwnPage, R"({"cmd":"echo"})", number());
    if (verb == "wk-junk") return shell.page_message(kOwnPage, "[]", number());
    if (verb == "wk-foreign") return shell.page_message("morrowdesk://other/index.html", R"({"cmd":"echo"})", number());
    if (verb == "hold") return t.shell.set_ui_mode(test::RecordingShell::UiMode::Queued);
    if (verb == "run") {
      t.shell.run_queued();
      return;
    }
    FAIL() << "unknown word in the script: " << word;
  }

  test::TestApp t;
  FakeShell shell{t.app};  // after the App it refers to
};

struct EngineCase {
  const char* name;
  const char* script;
  const char* transcript;
};

void PrintTo(const EngineCase& c, std::ostream* os) { *os << c.script; }

class EngineScript : public ::testing::TestWithParam<EngineCase> {};

TEST_P(EngineScript, AsksThePrimitivesAsTheRulesSay) {
  const EngineCase& c = GetParam();
  EngineFixture f;
  f.run(c.script);
  EXPECT_EQ(f.shell.transcript(), c.transcript) << c.script;
  // The set-up step is core's: it made the tray exactly when the engine says it ran.
  const auto log = f.shell.log();
  EXPECT_EQ(std::count(log.begin(), log.end(), "setup") == 1, f.t.shell.tray_created()) << c.script;
}

INSTANTIATE_TEST_SUITE_P(
    PageEngine, EngineScript,
    ::testing::Values(
        // The set-up step runs once: on the page's first message, after the fallback, or at
        // once without a page; whichever comes later does nothing.
        EngineCase{"setup_on_first_message", "start ready ui call:1 fallback ui", "arm 5000 | cancel | setup | #1={}"},
        EngineCase{"setup_after_fallback", "start fallback ui ready fallback ui",
                   "arm 5000 | report: [morrowdesk] the page did not come up in time; setting up without it | cancel | "
                   "setup"},
        EngineCase{"setup_waits_for_the_ui_thread", "start ready", "arm 5000 | cancel"},
        EngineCase{"setup_at_once_without_a_page", "start-none ui fallback ui", "cancel | setup"},
        EngineCase{"setup_when_the_page_became_unavailable", "start unavailable ui ready ui",
                   "arm 5000 | cancel | setup"},
        // Events wait for the page's scripts, in order, and again for each new document.
        EngineCase{"events_held_until_ready", "start emit:a emit:b ready emit:c", "arm 5000 | cancel | [a b] | [c]"},
        EngineCase{"new_document_holds_events_again", "start ready emit:a doc emit:b emit:c ready emit:d",
                   "arm 5000 | cancel | [a] | [b c] | [d]"},
        EngineCase{"events_before_start_wait_for_the_page", "emit:a start ready", "arm 5000 | cancel | [a]"},
        EngineCase{"no_page_drops_events", "start emit:a unavailable emit:b", "arm 5000 | cancel"},
        EngineCase{"no_page_still_gets_answers", "start ready hold call:1 unavailable emit:a run",
                   "arm 5000 | cancel | #1={}"},
        EngineCase{"nothing_goes_out_after_stop", "start ready stop emit:a flush", "arm 5000 | cancel | cancel"},
        EngineCase{"closed_view_gets_no_events", "start ready closed emit:a", "arm 5000 | cancel"},
        // Answers go to the document that asked, and nowhere once it is gone.
        EngineCase{"answer_to_the_current_document", "start ready hold call:4 run", "arm 5000 | cancel | #4={}"},
        EngineCase{"answer_to_a_gone_document_is_dropped", "start ready hold call:4 doc ready run call:5 run",
                   "arm 5000 | cancel | forget #4 | #5={}"},
        EngineCase{"transport_reply_to_a_gone_document_is_released", "start hold wk-call:2 doc run",
                   "arm 5000 | cancel | forget #2"},
        EngineCase{"transport_answers_ready_and_commands", "start wk-ready:1 wk-call:2",
                   "arm 5000 | cancel | #1=null | #2={}"},
        // Only the product's own page is answered, and a foreign message readies nothing.
        EngineCase{"foreign_message_refused", "start emit:a foreign:3",
                   "arm 5000 | report: [morrowdesk] refused a message from http://127.0.0.1/index.html: not the "
                   "Morrowdesk page"},
        EngineCase{"foreign_message_refused_through_its_reply", "start emit:a wk-foreign:3",
                   "arm 5000 | #3!refused: this page may not use the Morrowdesk bridge"},
        // A malformed message is answered where it names its call, reported otherwise.
        EngineCase{"malformed_with_id_answered", "start emit:a bad:7",
                   "arm 5000 | #7!the page sent a command without a name"},
        EngineCase{"malformed_without_id_reported", "start junk",
                   "arm 5000 | report: [morrowdesk] ignored a message of the page: the page sent a message that is "
                   "not a JSON object"},
        EngineCase{"malformed_answered_through_its_reply", "start wk-junk:6",
                   "arm 5000 | #6!the page sent a message that is not a JSON object"},
        EngineCase{"command_without_call_number_reported", "start noid",
                   "arm 5000 | cancel | report: [morrowdesk] ignored a command of the page without a call number: "
                   "echo"}),
    test::CaseName{});

TEST(PageEngine, AnswersAndEventsFromOtherThreadsWakeTheUiThreadOnce) {
  EngineFixture f;
  f.run("start ready");
  f.shell.page_message(kOwnPage, R"({"cmd":"echo_bg","id":9,"args":{"x":1}})");
  ASSERT_TRUE(f.shell.wait_for("wake"));
  std::thread([&] {
    f.shell.emit("a", nullptr);
    f.shell.emit("b", nullptr);
  }).join();
  // Nothing reaches the page from those threads; the UI thread's flush hands it all over.
  EXPECT_EQ(f.shell.transcript(), "arm 5000 | cancel | wake");
  f.shell.flush_page();
  EXPECT_EQ(f.shell.transcript(), R"(arm 5000 | cancel | wake | #9={"x":1} | [a b])");
  // After a flush the next push from another thread asks again.
  std::thread([&] { f.shell.emit("c", nullptr); }).join();
  EXPECT_EQ(f.shell.transcript(), R"(arm 5000 | cancel | wake | #9={"x":1} | [a b] | wake)");
}

TEST(PageEngine, FirstExitCodeWins) {
  EngineFixture f;
  EXPECT_FALSE(f.shell.exit_requested());
  EXPECT_EQ(f.shell.exit_code(), 0);
  std::thread([&] { f.shell.request_exit(3); }).join();
  f.shell.request_exit(0);
  f.shell.request_exit(1);
  EXPECT_TRUE(f.shell.exit_requested());
  EXPECT_EQ(f.shell.exit_code(), 3);
  EXPECT_EQ(f.shell.transcript(), "end loop | end loop | end loop");
}

TEST(PageEngine, MessageBoxesWaitOnlyOffTheUiThread) {
  EngineFixture f;
  f.shell.answer = DialogAnswer::No;
  EXPECT_EQ(f.shell.ask(DialogKind::YesNo, "On the UI thread", "?"), DialogAnswer::None);
  DialogAnswer elsewhere = DialogAnswer::None;
  std::thread([&] { elsewhere = f.shell.ask(DialogKind::YesNo, "From a worker", "?"); }).join();
  EXPECT_EQ(elsewhere, DialogAnswer::No);
  EXPECT_EQ(f.shell.transcript(),
            "report: [morrowdesk] a message box was asked for on the UI thread; it cannot wait there | ask From a "
            "worker");
}

struct AddressCase {
  const char* name;
  const char* url;
  bool opened;
};

void PrintTo(const AddressCase& c, std::ostream* os) { *os << c.url; }

class OpenAddress : public ::testing::TestWithParam<AddressCase> {};

TEST_P(OpenAddress, OnlyWebAddressesReachTheBrowser) {
  const AddressCase& c = GetParam();
  EngineFixture f;
  const Status status = f.shell.open_url(c.url);
  if (c.opened) {
    EXPECT_TRUE(status) << status.error();
    EXPECT_EQ(f.shell.transcript(),
              std::string("report: [morrowdesk] opening ") + c.url + " in the default browser | open " + c.url);
  } else {
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(),
              std::string("refused to open '") + c.url + "': only http: and https: addresses can be opened");
    EXPECT_EQ(f.shell.transcript(), "");
  }
}

INSTANTIATE_TEST_SUITE_P(PageEngine, OpenAddress,
                         ::testing::Values(AddressCase{"http", "http://127.0.0.1:8080/docs", true},
                                           AddressCase{"https_upper_case", "HTTPS://127.0.0.1/", true},
                                           AddressCase{"file", "file:///etc/passwd", false},
                                           AddressCase{"script", "javascript:alert(1)", false},
                                           AddressCase{"own_page", "morrowdesk://app/index.html", false},
                                           AddressCase{"blank_inside", "http://127.0.0.1/a b", false}),
                         test::CaseName{});

}  // namespace
}  // namespace md::page
