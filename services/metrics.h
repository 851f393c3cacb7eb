#pragma once
// Start-up and run metrics, filled by the start-up, the main window and the
// preview, written as one block into the usage log when a session ends.
// Thread: the user-interface thread.
#include <array>
#include <cstdint>

namespace j8 {

struct TMetrics {
  static constexpr int kLapCount = 12;
  // Milliseconds from the program's start to the main window's first idle pass.
  uint32_t startup_ms = 0;
  // Before window, initializing interface, creating search objects, loading
  // file viewers, registering message handlers, initializing UI controls,
  // initializing scanners, loading tabs, initializing header columns,
  // checking log files, clearing temp files, after window.
  std::array<uint32_t, kLapCount> laps_ms{};
  double shutdown_days = 0;  // a date-time span
  double tab_switch_total_ms = 0;
  uint32_t tab_switch_count = 0;
  uint32_t idles_total = 0, idles_over_500 = 0, idles_over_200 = 0, idles_over_100 = 0;
  double highlight_total_ms = 0;
  uint32_t highlight_count = 0;
};

// The process-wide metrics.
TMetrics& Metrics();

// The milliseconds since the previous lap (since the program started for
// the first); the next lap starts now.
void MetricsLap(uint32_t& elapsed_ms);

// Writes the "<Metrics>" ... "<End Metrics>" block to the usage log.
// Numbers use "." as the decimal separator whatever the locale.
void LogMetrics();

// Tests only: zero metrics, the lap base now.
void ResetMetricsForTesting();

}  // namespace j8
