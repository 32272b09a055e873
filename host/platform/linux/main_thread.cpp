/*
 * Sends work to the default GLib main context. run_on_main queues a heap copy of the job as a
 * one-shot idle source that is deleted after it runs; run_on_main_and_wait adds a promise to the
 * job and blocks on it.
 */
#include "platform/linux/main_thread.h"

#include <glib.h>

#include <future>

namespace corvane::platform::linux_impl {

void run_on_main(std::function<void()> fn) {
  auto* job = new std::function<void()>(std::move(fn));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      job, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void run_on_main_and_wait(const std::function<void()>& fn) {
  // On the thread that owns the default context, fn runs inline, since queueing there and then
  // waiting would block forever.
  if (g_main_context_is_owner(g_main_context_default())) {
    fn();
    return;
  }
  std::promise<void> done;
  run_on_main([&] {
    fn();
    done.set_value();
  });
  done.get_future().wait();
}

}  // namespace corvane::platform::linux_impl
