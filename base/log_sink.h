#pragma once
// The base library's way to log without depending on the services above it:
// the services install a sink (the usage log) at start-up; until then lines
// are dropped, or written to stderr when J8_LOG_STDERR is set.
#include <functional>
#include <string_view>

namespace j8 {

using LogSink = std::function<void(std::string_view line)>;

// Installs the sink (an empty function restores the default). Thread-safe.
void SetLogSink(LogSink sink);

// Writes one line through the sink. Safe from any thread; the text is data,
// never a format string.
void BaseLog(std::string_view line);

}  // namespace j8
