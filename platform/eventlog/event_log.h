#pragma once
// The system event log: records written to syslog(3) under the record's
// source as ident, with an injectable sink for tests. Any thread.
#include <cstdint>
#include <string>

namespace j8::plat {

enum class EventType { Error, Warning, Information };

struct EventRecord {
  std::string source;  // ident in the system log, e.g. "J8"
  EventType type = EventType::Information;
  uint16_t category = 0;
  uint32_t event_id = 0;
  std::string text;
};

// Where records go. The default sends them to syslog.
class EventSink {
 public:
  virtual ~EventSink() = default;
  // Writes one record; throws j8::Exception when it cannot.
  virtual void Write(const EventRecord& record) = 0;
};

// Writes `record` to the sink in force. The text is data: it is never used as
// a format. Throws what the sink throws.
void ReportEvent(const EventRecord& record);

// Installs `sink` (not owned) for the process; nullptr restores syslog.
// Returns the sink that was in force.
EventSink* SetEventSinkForTesting(EventSink* sink);

}  // namespace j8::plat
