/*
 * Keeps answers and events in one queue under one mutex, so they leave in the order they were
 * pushed. Pushes append from any thread; take_next looks at the front entry and the page's state
 * to send, hold or drop. events_ must change with every event added or removed, because the hold
 * limit relies on it.
 */
#include "shell/page/page_outbox.hpp"

namespace md::page {

namespace {

// What an event adds to a batch, roughly: its name, the framing, and its payload (a string
// counts its length, anything else a fixed guess).
std::size_t estimated_bytes(const std::string& event, const Json& payload) {
  return event.size() + 16 + (payload.is_string() ? payload.get_ref<const std::string&>().size() : 64);
}

}  // namespace

void PageOutbox::push_event(std::string name, Json payload) {
  Entry entry;
  entry.event = std::move(name);
  entry.payload = std::move(payload);
  std::lock_guard lock(mutex_);
  entries_.push_back(std::move(entry));
  ++events_;
}

void PageOutbox::push_reply(PageReply reply) {
  Entry entry;
  entry.is_reply = true;
  entry.reply = std::move(reply);
  std::lock_guard lock(mutex_);
  entries_.push_back(std::move(entry));
}

std::optional<PageDelivery> PageOutbox::take_next(PageState page) {
  std::lock_guard lock(mutex_);
  // Trimming happens here rather than on push, so the queue may exceed the limit between calls.
  if (page == PageState::Loading) {
    while (events_ > limits_.max_held_events) drop_oldest_event();
  }
  while (true) {
    if (entries_.empty()) return std::nullopt;
    if (entries_.front().is_reply) {
      PageReply reply = std::move(entries_.front().reply);
      entries_.pop_front();
      return PageDelivery{std::in_place_type<PageReply>, std::move(reply)};
    }
    switch (page) {
      case PageState::Loading:
        // An event at the front also holds back the answers behind it, which keeps the order.
        return std::nullopt;
      case PageState::Absent:
        // No page will ever listen: events have nowhere to go.
        while (!entries_.empty() && !entries_.front().is_reply) {
          entries_.pop_front();
          --events_;
        }
        // The front is now an answer or the queue is empty; the next pass handles either.
        continue;
      case PageState::Ready:
        break;
    }
    PageEvents events;
    std::size_t bytes = 0;
    // The budget is tested before an event is added, so one oversized event still goes out and the
    // last may overshoot.
    while (!entries_.empty() && !entries_.front().is_reply && bytes < limits_.batch_bytes) {
      Entry& next = entries_.front();
      // Measured before the moves below empty the entry.
      bytes += estimated_bytes(next.event, next.payload);
      events.emplace_back(std::move(next.event), std::move(next.payload));
      entries_.pop_front();
      --events_;
    }
    return PageDelivery{std::in_place_type<PageEvents>, std::move(events)};
  }
}

void PageOutbox::drop_oldest_event() {
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (!it->is_reply) {
      entries_.erase(it);
      --events_;
      return;
    }
  }
}

}  // namespace md::page
