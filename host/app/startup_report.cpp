/*
 * Builds the start-up report. It checks the environment switch, takes the process's age from its
 * start time in /proc/self/stat and the boot clock, reads the monotonic clock, and formats these
 * into one line.
 */
#include "app/startup_report.h"

#include <time.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace corvane::app {

bool first_frame_report_requested() {
  const char* value = std::getenv(kFirstFrameVariable);
  return value != nullptr && std::strcmp(value, "1") == 0;
}

std::optional<unsigned long long> start_ticks_of_stat(std::string_view stat) {
  // The command name (field 2) may hold spaces and parentheses: count the fields after its last ')'.
  const auto close = stat.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view rest = stat.substr(close + 1);
  std::string_view field;
  // Each pass skips separators and takes the next field, so after the pass for index 22 field
  // holds the start time. Running out of text first gives nullopt.
  for (int index = 3; index <= 22; ++index) {
    const auto begin = rest.find_first_not_of(" \n");
    if (begin == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(begin);
    const auto end = rest.find_first_of(" \n");
    field = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
  }
  unsigned long long ticks = 0;
  const auto [ptr, error] = std::from_chars(field.data(), field.data() + field.size(), ticks);
  // An empty field, or trailing non-digits as in "12ab", fails here.
  if (error != std::errc{} || ptr != field.data() + field.size()) return std::nullopt;
  return ticks;
}

std::optional<double> milliseconds_since_process_start() {
  std::ifstream in("/proc/self/stat");
  const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto ticks = start_ticks_of_stat(stat);
  const long ticks_per_second = sysconf(_SC_CLK_TCK);
  timespec boot{};
  if (!ticks || ticks_per_second <= 0 || clock_gettime(CLOCK_BOOTTIME, &boot) != 0) return std::nullopt;
  const double now_ms = static_cast<double>(boot.tv_sec) * 1000.0 + static_cast<double>(boot.tv_nsec) / 1e6;
  // Example: 987654 ticks at 100 per second is 9876540 ms after boot. With the boot clock at
  // 9877000 ms, the process is 460 ms old.
  return now_ms - static_cast<double>(*ticks) * 1000.0 / static_cast<double>(ticks_per_second);
}

std::int64_t monotonic_now_ns() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

std::string first_frame_line(std::string_view screen, std::int64_t monotonic_ns, std::optional<double> since_start_ms) {
  std::string name;
  // Only the first 64 characters are kept, and spaces, newlines and '=' become '_'. A screen name
  // therefore cannot add fields or lines to the report.
  for (char c : screen.substr(0, 64)) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    name += plain ? c : '_';
  }
  if (name.empty()) name = "unknown";
  std::string line = "first-frame screen=" + name + " monotonic_ns=" + std::to_string(monotonic_ns);
  if (since_start_ms) {
    char text[32];
    // One decimal place; the tests expect 412.25 to print as 412.2.
    std::snprintf(text, sizeof text, "%.1f", *since_start_ms);
    line += std::string(" since_start_ms=") + text;
  }
  return line + "\n";
}

}  // namespace corvane::app
