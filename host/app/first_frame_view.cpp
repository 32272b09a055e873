/*
 * Prints the start-up report line once, when the page posts its first-frame message.
 * install_first_frame_report registers the named script message handler and connects on_message to
 * the matching detailed signal. on_message then takes the time, reads the screen name and writes
 * the line to stdout.
 */
#include "app/first_frame_view.h"

#include <cstdio>
#include <string>

#include "app/startup_report.h"

namespace corvane::app {

namespace {

// One flag for the whole process: after the first message from any view, every later one is
// dropped.
bool reported = false;

void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  if (reported) return;
  reported = true;
  // The time is taken first, so that converting the message does not count toward the measured
  // moment.
  const std::int64_t now = monotonic_now_ns();
  std::string screen = "unknown";
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (value != nullptr && jsc_value_is_string(value)) {
    gchar* text = jsc_value_to_string(value);
    screen = text;
    g_free(text);
  }
  const std::string line = first_frame_line(screen, now, milliseconds_since_process_start());
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

void install_first_frame_report(WebKitWebView* view) {
  WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view);
  // The signal's detail must equal the handler name, or the messages never reach on_message.
  const std::string signal = std::string("script-message-received::") + kFirstFrameHandler;
  g_signal_connect(manager, signal.c_str(), G_CALLBACK(on_message), nullptr);
  webkit_user_content_manager_register_script_message_handler(manager, kFirstFrameHandler);
}

}  // namespace corvane::app
