// The web view's side of the start-up report (app/startup_report.h).
#pragma once

#include <webkit2/webkit2.h>

namespace corvane::app {

// Registers the page's message handler on the view: the first message (the
// painted screen's name) is printed as the report line, later ones are ignored.
void install_first_frame_report(WebKitWebView* view);

}  // namespace corvane::app
