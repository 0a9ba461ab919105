#include "shell/gtk/idle_wake.hpp"

#include <glib.h>

namespace md::gtk {

IdleWake::IdleWake(page::UiQueue& queue) : queue_(queue) {
  // g_idle_add attaches to the default main context from any thread and wakes it.
  queue_.set_wake([this] { g_idle_add_full(G_PRIORITY_DEFAULT, &IdleWake::run_one, this, nullptr); });
}

IdleWake::~IdleWake() {
  queue_.close();
  queue_.set_wake({});
  // The queue asks for one callback at a time: at most one waits.
  g_idle_remove_by_data(this);
}

int IdleWake::run_one(void* self) {
  // One task per callback; the queue asks for the next one itself.
  static_cast<IdleWake*>(self)->queue_.run_one();
  return G_SOURCE_REMOVE;
}

}  // namespace md::gtk
