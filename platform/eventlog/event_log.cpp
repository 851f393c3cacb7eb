#include "platform/eventlog/event_log.h"

#include <syslog.h>

#include <mutex>

#include "platform/sys/seam.h"

namespace j8::plat {
namespace {

class SyslogSink final : public EventSink {
 public:
  void Write(const EventRecord& r) override {
    int priority = r.type == EventType::Error     ? LOG_ERR
                   : r.type == EventType::Warning ? LOG_WARNING
                                                  : LOG_INFO;
    // openlog keeps the ident pointer, so it must stay alive while it is in
    // use; one lock covers the open, the write and the close.
    std::lock_guard<std::mutex> lock(mutex_);
    ident_ = r.source;
    openlog(ident_.c_str(), LOG_PID, LOG_USER);
    syslog(priority, "%s", r.text.c_str());
    closelog();
  }

 private:
  std::mutex mutex_;
  std::string ident_;
};

SyslogSink g_syslog;
constinit Seam<EventSink> g_sink(g_syslog);

}  // namespace

void ReportEvent(const EventRecord& record) { g_sink.Get().Write(record); }

EventSink* SetEventSinkForTesting(EventSink* sink) { return g_sink.Install(sink); }

}  // namespace j8::plat
