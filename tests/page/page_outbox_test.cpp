// The outbox of the desktop shells: the order of answers and events, batches, holding events
// while the page loads, dropping them when there is no page, and pushes from many threads.
#include "shell/page/page_outbox.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

namespace md::page {
namespace {

// "#5" for the answer to call 5, "[a b]" for a batch of the events a and b.
std::string describe(const PageDelivery& delivery) {
  if (const auto* reply = std::get_if<PageReply>(&delivery)) return "#" + std::to_string(reply->id);
  std::string text = "[";
  for (const auto& [name, payload] : std::get<PageEvents>(delivery)) {
    text += (text.size() > 1 ? " " : "") + name;
  }
  return text + "]";
}

// Runs a script of words and returns what reached the page, in order:
//   a word in lower case   pushes an event of that name
//   #n                     pushes the answer to call n
//   L, R, X                takes deliveries until there is none, with the page loading,
//                          ready, or absent
std::string run(PageOutbox& outbox, const std::string& script) {
  std::istringstream words(script);
  std::string word;
  std::string out;
  while (words >> word) {
    if (word[0] == '#') {
      outbox.push_reply(PageReply{.id = std::stoull(word.substr(1)), .result = CommandResult::success()});
    } else if (word == "L" || word == "R" || word == "X") {
      const PageState state = word == "L" ? PageState::Loading : word == "R" ? PageState::Ready : PageState::Absent;
      while (auto delivery = outbox.take_next(state)) out += (out.empty() ? "" : " ") + describe(*delivery);
    } else {
      outbox.push_event(word, nullptr);
    }
  }
  return out;
}

struct OrderCase {
  const char* name;
  std::size_t max_held;
  const char* script;
  const char* delivered;
};

void PrintTo(const OrderCase& c, std::ostream* out) { *out << c.name; }

class OutboxOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(OutboxOrder, DeliversAsTheRulesSay) {
  const OrderCase& c = GetParam();
  PageOutbox outbox(PageOutbox::Limits{.max_held_events = c.max_held});
  EXPECT_EQ(run(outbox, c.script), c.delivered) << c.script;
}

INSTANTIATE_TEST_SUITE_P(
    PageOutbox, OutboxOrder,
    ::testing::Values(OrderCase{"nothing_pushed", 3, "L R X", ""},
                      // Answers go out alone and in order, before events pushed after them.
                      OrderCase{"replies_first_and_alone", 3, "#1 #2 a b R", "#1 #2 [a b]"},
                      OrderCase{"replies_split_event_batches", 3, "a #1 b c #2 d R", "[a] #1 [b c] #2 [d]"},
                      OrderCase{"replies_go_out_while_loading", 3, "#1 #2 L", "#1 #2"},
                      // Events wait for the page, in order; so does an answer pushed after them.
                      OrderCase{"events_held_until_ready", 3, "a L b L R", "[a b]"},
                      OrderCase{"reply_waits_behind_held_event", 3, "a #1 L", ""},
                      OrderCase{"held_events_then_reply_once_ready", 3, "a #1 b L R", "[a] #1 [b]"},
                      OrderCase{"reload_holds_again", 3, "a R b L c L R", "[a] [b c]"},
                      // Past the hold limit the oldest events go, never an answer.
                      OrderCase{"oldest_dropped_one_at_a_time", 3, "a L b L c L d L e L R", "[c d e]"},
                      OrderCase{"oldest_dropped_all_at_once", 3, "a b c d e L R", "[c d e]"},
                      OrderCase{"at_the_limit_nothing_dropped", 3, "a b c L R", "[a b c]"},
                      OrderCase{"replies_never_dropped", 2, "#1 a #2 b c #3 d L R", "#1 #2 [c] #3 [d]"},
                      OrderCase{"reply_freed_by_dropping_goes_out", 2, "a #1 b c L R", "#1 [b c]"},
                      OrderCase{"nothing_held_with_zero_limit", 0, "a #1 b L R", "#1"},
                      OrderCase{"ready_page_has_no_hold_limit", 2, "a b c d e R", "[a b c d e]"},
                      // No page: events have nowhere to go, answers still do.
                      OrderCase{"no_page_drops_events_keeps_replies", 3, "a #1 b c #2 d X", "#1 #2"},
                      OrderCase{"no_page_drops_not_holds", 3, "a #1 b X c R", "#1 [c]"}),
    [](const ::testing::TestParamInfo<OrderCase>& param) { return std::string(param.param.name); });

struct BatchCase {
  const char* name;
  std::size_t budget;
  std::vector<Json> payloads;  // of events named "e" (1 byte of name, 16 of framing)
  std::vector<std::size_t> batch_sizes;
};

void PrintTo(const BatchCase& c, std::ostream* out) { *out << c.name; }

class OutboxBatches : public ::testing::TestWithParam<BatchCase> {};

// A batch takes events while the bytes so far are under the budget: the last one may go over
// it, and an event bigger than the budget still goes out, alone.
TEST_P(OutboxBatches, CutAtTheByteBudget) {
  const BatchCase& c = GetParam();
  PageOutbox outbox(PageOutbox::Limits{.batch_bytes = c.budget});
  for (std::size_t i = 0; i < c.payloads.size(); ++i) outbox.push_event("e", c.payloads[i]);
  std::vector<std::size_t> sizes;
  std::vector<Json> seen;
  while (auto delivery = outbox.take_next(PageState::Ready)) {
    ASSERT_TRUE(std::holds_alternative<PageEvents>(*delivery));
    const auto& events = std::get<PageEvents>(*delivery);
    sizes.push_back(events.size());
    for (const auto& event : events) seen.push_back(event.second);
  }
  EXPECT_EQ(sizes, c.batch_sizes);
  EXPECT_EQ(seen, c.payloads);
}

Json text(std::size_t bytes) { return std::string(bytes, 'x'); }

INSTANTIATE_TEST_SUITE_P(
    PageOutbox, OutboxBatches,
    ::testing::Values(
        // 17 + 33 = 50 bytes each: 0, 50 are under 100, 100 is not.
        BatchCase{"string_payloads", 100, {text(33), text(33), text(33), text(33), text(33)}, {2, 2, 1}},
        BatchCase{"just_under_the_budget_takes_one_more", 101, {text(33), text(33), text(33), text(33)}, {3, 1}},
        // Anything but a string counts 64 bytes: 81 each.
        BatchCase{"other_payloads", 162, {Json::object(), 1, nullptr, Json::array()}, {2, 2}},
        BatchCase{"oversized_event_alone", 100, {text(500), text(1), text(1)}, {1, 2}},
        BatchCase{"all_fit", PageOutbox::Limits{}.batch_bytes, {text(10), 2, text(10), 4}, {4}}),
    [](const ::testing::TestParamInfo<BatchCase>& param) { return std::string(param.param.name); });

TEST(PageOutbox, KeepsTheShellsLimits) {
  EXPECT_EQ(PageOutbox::Limits{}.max_held_events, std::size_t{50000});
  EXPECT_EQ(PageOutbox::Limits{}.batch_bytes, std::size_t{256} * 1024);
}

TEST(PageOutbox, RepliesKeepTheirDocumentAndResult) {
  PageOutbox outbox;
  outbox.push_reply(PageReply{.id = 7, .document = 3, .result = CommandResult::failure("no")});
  outbox.push_reply(PageReply{.id = 8, .document = 4, .result = CommandResult::success(Json{{"k", 1}})});
  auto first = outbox.take_next(PageState::Absent);
  auto second = outbox.take_next(PageState::Loading);
  ASSERT_TRUE(first && second);
  const auto& a = std::get<PageReply>(*first);
  const auto& b = std::get<PageReply>(*second);
  EXPECT_EQ(a.id, 7U);
  EXPECT_EQ(a.document, 3U);
  EXPECT_FALSE(a.result.ok);
  EXPECT_EQ(a.result.error, "no");
  EXPECT_EQ(b.id, 8U);
  EXPECT_EQ(b.document, 4U);
  EXPECT_TRUE(b.result.ok);
  EXPECT_EQ(b.result.value, (Json{{"k", 1}}));
  EXPECT_FALSE(outbox.take_next(PageState::Ready));
}

// Several threads push events and answers while the UI thread takes deliveries: nothing is
// lost or repeated, and each thread's deliveries reach the page in the order it pushed them.
TEST(PageOutbox, PushesFromManyThreadsKeepEachThreadsOrder) {
  constexpr int kThreads = 4;
  constexpr std::uint64_t kPerThread = 20000;
  // Small batches, so the taking interleaves with the pushing.
  PageOutbox outbox(PageOutbox::Limits{.batch_bytes = 200});

  // Each thread numbers what it pushes; every fifth item is an answer, its id carrying the
  // thread and the number.
  // They all start at once, with the taking, so that pushing and taking overlap.
  std::atomic<int> started{0};
  const auto start_together = [&started] {
    started.fetch_add(1);
    while (started.load() < kThreads + 1) std::this_thread::yield();
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&outbox, &start_together, t] {
      start_together();
      for (std::uint64_t n = 0; n < kPerThread; ++n) {
        if (n % 5 == 4) {
          outbox.push_reply(PageReply{.id = (static_cast<std::uint64_t>(t) << 32U) | n});
        } else {
          outbox.push_event("t" + std::to_string(t), n);
        }
      }
    });
  }

  std::map<int, std::vector<std::uint64_t>> seen;
  std::size_t total = 0;
  const auto take_all = [&] {
    while (auto delivery = outbox.take_next(PageState::Ready)) {
      if (const auto* reply = std::get_if<PageReply>(&*delivery)) {
        seen[static_cast<int>(reply->id >> 32U)].push_back(reply->id & 0xffffffffU);
        ++total;
      } else {
        for (const auto& [name, payload] : std::get<PageEvents>(*delivery)) {
          seen[std::stoi(name.substr(1))].push_back(payload.get<std::uint64_t>());
          ++total;
        }
      }
    }
  };
  start_together();
  // Take while the threads push (a bounded number of rounds), then whatever is left once they
  // are done.
  for (std::uint64_t rounds = 0; rounds < kThreads * kPerThread && total < kThreads * kPerThread; ++rounds) {
    take_all();
  }
  for (auto& thread : threads) thread.join();
  take_all();

  ASSERT_EQ(total, kThreads * kPerThread);
  for (int t = 0; t < kThreads; ++t) {
    const auto& numbers = seen[t];
    ASSERT_EQ(numbers.size(), kPerThread) << "thread " << t;
    for (std::uint64_t n = 0; n < kPerThread; ++n) ASSERT_EQ(numbers[n], n) << "thread " << t;
  }
}

}  // namespace
}  // namespace md::page
