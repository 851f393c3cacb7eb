/*
 * Keeps one process-wide metrics record and prints it to the usage log as a block of lines.
 * Callers fill the record through the reference that Metrics() returns and time steps with
 * MetricsLap, whose calls all share one time base, so laps must be taken in sequence. LogMetrics
 * only reads the record, so a second call prints the totals gathered so far.
 */
#include "services/metrics.h"

#include <charconv>
#include <string>

#include "platform/sys/clock.h"
#include "services/usage_log.h"

namespace j8 {

namespace {

TMetrics g_metrics;
uint64_t g_lap_base = plat::TickMillis();

// Locale-independent fixed-point text.
std::string Fixed(double v, int decimals) {
  char buf[64];
  // std::to_chars ignores the C locale and writes no terminating zero, so the string's end comes
  // from r.ptr.
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
  return std::string(buf, r.ptr);
}

}  // namespace

TMetrics& Metrics() {
  return g_metrics;
}

void MetricsLap(uint32_t& elapsed_ms) {
  uint64_t now = plat::TickMillis();
  elapsed_ms = static_cast<uint32_t>(now - g_lap_base);
  g_lap_base = now;
}

void LogMetrics() {
  static const char* const kLapLabels[TMetrics::kLapCount] = {
      "  Before window:                ", "  Initializing interface:       ",
      "  Creating search objects:      ", "  Loading file viewers:         ",
      "  Registering message handlers: ", "  Initializing UI controls:     ",
      "  Initializing scanners:        ", "  Loading tabs:                 ",
      "  Initializing header columns:  ", "  Checking log files:           ",
      "  Clearing temp files:          ", "  After window:                 "};
  const TMetrics& m = g_metrics;
  WriteLogLine("<Metrics>");
  WriteLogLine("Startup Time: " + std::to_string(m.startup_ms) + " mSec");
  for (int i = 0; i < TMetrics::kLapCount; ++i)
    WriteLogLine(kLapLabels[i] + std::to_string(m.laps_ms[i]) + " mSec");
  // The span is in days: 0.0001 day times 86400 is 8.64 and prints as "8.6 seconds".
  WriteLogLine("Shutdown Time: " + Fixed(m.shutdown_days * 86400.0, 1) + " seconds");
  // A zero count drops the line and keeps the division from running on zero.
  if (m.tab_switch_count > 0)
    WriteLogLine("Average Tab Switch Time: " + Fixed(m.tab_switch_total_ms / m.tab_switch_count, 0) +
                 " mSec");
  WriteLogLine(
      "Idles  Total: " + std::to_string(m.idles_total) + "   >500ms: " + std::to_string(m.idles_over_500) +
      "   >200ms: " + std::to_string(m.idles_over_200) + "   >100ms: " + std::to_string(m.idles_over_100));
  if (m.highlight_count > 0)
    WriteLogLine("Average Stellent Highlights: " + Fixed(m.highlight_total_ms / m.highlight_count, 0) +
                 " mSec");
  WriteLogLine("<End Metrics>");
}

void ResetMetricsForTesting() {
  g_metrics = TMetrics{};
  g_lap_base = plat::TickMillis();
}

}  // namespace j8
