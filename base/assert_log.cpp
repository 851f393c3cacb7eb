/*
 * Turns a failed check into an exception, and hands log lines to a replaceable sink, or to stderr
 * when none is set and J8_LOG_STDERR is in the environment.
 */
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "base/assert.h"
#include "base/log_sink.h"

namespace j8 {

void AssertionFailed(const char* expr, const char* file, int line) {
  throw EAssertionFailed(std::string("Assertion failed: ") + expr + " (" + file + ", line " +
                         std::to_string(line) + ")");
}

namespace {
std::mutex g_sink_mutex;
LogSink g_sink;
}  // namespace

void SetLogSink(LogSink sink) {
  std::lock_guard<std::mutex> lock(g_sink_mutex);
  g_sink = std::move(sink);
}

void BaseLog(std::string_view line) {
  LogSink sink;
  {
    std::lock_guard<std::mutex> lock(g_sink_mutex);
    // The copy is called after the lock is released, so a sink may itself log or set another sink
    // without deadlock.
    sink = g_sink;
  }
  if (sink) {
    sink(line);
  } else if (std::getenv("J8_LOG_STDERR")) {
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fputc('\n', stderr);
  }
}

}  // namespace j8
