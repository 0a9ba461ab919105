#pragma once

// What the desktop shells hand to the page, in order: answers to the page's commands and the
// program's events. Any thread may add to it; the UI thread takes the next delivery when it
// can hand something to the page. Free of any toolkit, so both shells share the rules.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/app/command_registry.hpp"
#include "core/util/json.hpp"

namespace md::page {

// Events held while the page loads; a page that never loads must not grow the outbox forever.
inline constexpr std::size_t kMaxHeldEvents = 50000;
// Events are handed to the page in batches of about this many bytes.
inline constexpr std::size_t kBatchBytes = std::size_t{256} * 1024;

// The answer to one command of the page.
struct PageReply {  // NOLINT(bugprone-exception-escape): holds a Json, whose move is noexcept
  std::uint64_t id = 0;
  // The document that asked, as the shell counts them (the shell drops answers to a document
  // that is gone); 0 where the shell has no use for it.
  std::uint64_t document = 0;
  CommandResult result;
};

// Events (name and payload), in the order they were emitted.
using PageEvents = std::vector<std::pair<std::string, Json>>;

// One hand-over to the page: an answer on its own, or a batch of events.
using PageDelivery = std::variant<PageReply, PageEvents>;

// Where the page is: loading (its scripts have not run yet), ready for events, or absent for
// good (the window shows no page and never will).
enum class PageState { Loading, Ready, Absent };

class PageOutbox {
 public:
  struct Limits {
    std::size_t max_held_events = kMaxHeldEvents;
    std::size_t batch_bytes = kBatchBytes;
  };

  PageOutbox() = default;
  explicit PageOutbox(Limits limits) : limits_(limits) {}

  // Both may be called from any thread.
  void push_event(std::string name, Json payload);
  void push_reply(PageReply reply);

  // The next delivery, in the order things were pushed:
  // - an answer goes out alone, whatever the page's state;
  // - events go out once the page is ready, as many as fit in the byte budget (at least one);
  // - while the page loads they are held, and past the hold limit the oldest events (never
  //   an answer) are dropped;
  // - with no page at all events are dropped, answers still go out.
  // Nothing when the outbox is empty or everything left waits for the page.
  std::optional<PageDelivery> take_next(PageState page);

 private:
  struct Entry {  // NOLINT(bugprone-exception-escape): holds a Json, whose move is noexcept
    bool is_reply = false;
    std::string event;
    Json payload;
    PageReply reply;
  };

  void drop_oldest_event();  // with mutex_ held

  const Limits limits_{};
  std::mutex mutex_;
  std::deque<Entry> entries_;
  std::size_t events_ = 0;  // events among entries_
};

}  // namespace md::page
