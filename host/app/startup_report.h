// The start-up report: when the environment asks for it
// (CORVANE_REPORT_FIRST_FRAME=1), the page tells the host when its first
// screen has been painted, and the host prints one line to standard output:
//
//   first-frame screen=<name> monotonic_ns=<CLOCK_MONOTONIC> since_start_ms=<ms>
//
// monotonic_ns can be compared with a launcher's own monotonic clock;
// since_start_ms is counted from the process's start time in /proc/self/stat
// (clock-tick resolution). The start-up benchmark reads this line; the
// application and the bare web view it is compared with report the same way.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::app {

// The name of the page's message handler: window.webkit.messageHandlers.corvaneFirstFrame.
inline constexpr char kFirstFrameHandler[] = "corvaneFirstFrame";
inline constexpr char kFirstFrameVariable[] = "CORVANE_REPORT_FIRST_FRAME";

// True when the environment asks for the start-up report.
bool first_frame_report_requested();

// The start time (field 22, in clock ticks since boot) of a /proc/PID/stat text.
std::optional<unsigned long long> start_ticks_of_stat(std::string_view stat);

// The milliseconds since this process started, from /proc/self/stat and the boot clock.
std::optional<double> milliseconds_since_process_start();

// CLOCK_MONOTONIC now, in nanoseconds.
std::int64_t monotonic_now_ns();

// The report line for a painted screen (its name kept to letters, digits, '_' and '-').
std::string first_frame_line(std::string_view screen, std::int64_t monotonic_ns, std::optional<double> since_start_ms);

}  // namespace corvane::app
