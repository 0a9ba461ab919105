#pragma once

#include "shell/page/ui_queue.hpp"

namespace md::gtk {

// The UI queue's wake hook on GTK: an idle callback on the default main context, one per
// task, so window, tray and input callbacks interleave with the tasks.
// g_main_context_invoke alone would not do: sources of the same priority carry no order
// between them.
class IdleWake {
 public:
  explicit IdleWake(page::UiQueue& queue);
  // Closes the queue; the idle callback still waiting is removed.
  ~IdleWake();
  IdleWake(const IdleWake&) = delete;
  IdleWake& operator=(const IdleWake&) = delete;

 private:
  static int run_one(void* self);

  page::UiQueue& queue_;
};

}  // namespace md::gtk
