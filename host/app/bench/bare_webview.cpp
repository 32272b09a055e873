// The bare web view: a GTK window of the application's default size holding
// one WebKitGTK web view that shows a tiny blank page, and nothing else. The
// start-up benchmark runs it beside the application to tell the cost of the
// toolkit and web engine from the application's own.
//
// With CORVANE_REPORT_FIRST_FRAME=1 it prints the same first-frame line as
// the application (app/startup_report.h) once the page has painted its first
// frame after loading (two animation frames after the load event).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>

#include "app/first_frame_view.h"
#include "app/startup_report.h"
#include "platform/linux/window_state.h"

namespace {

constexpr char kPage[] = R"(<!doctype html>
<html lang="en">
<head><meta charset="utf-8"><meta name="color-scheme" content="light dark"><title>Bare web view</title></head>
<body>
<script>
  addEventListener('load', () => {
    requestAnimationFrame(() => requestAnimationFrame(() => {
      const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.corvaneFirstFrame;
      if (handler) handler.postMessage('blank');
    }));
  });
</script>
</body>
</html>
)";

}  // namespace

int main(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv)) {
    std::fputs("corvane-bare-webview: the window system could not be initialised\n", stderr);
    return 1;
  }
  WebKitWebView* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  if (corvane::app::first_frame_report_requested()) corvane::app::install_first_frame_report(view);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Bare web view");
  gtk_window_set_default_size(GTK_WINDOW(window), corvane::platform::linux_impl::kInitialWidth,
                              corvane::platform::linux_impl::kInitialHeight);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  webkit_web_view_load_html(view, kPage, "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
