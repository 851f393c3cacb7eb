#pragma once
// The text-extraction process as its client sees it: start it, send it a
// request and wait (bounded) for its answer, post it a message, learn that it
// died, end it. The real one is our own child (textExtractor) joined by a
// socketpair; its replies reach the scanner window as messages. Tests put a
// scripted process behind the same interface.
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "scan/scanner_thread.h"

namespace j8 {

// Where the process's replies go: the scanner window's message queue in the
// program. Called on the process's reader thread.
using TTextReplySink = std::function<void(TScannerMessage)>;

class ITextExtractorProcess {
 public:
  virtual ~ITextExtractorProcess() = default;
  // The process id; the process announces itself (kMsgInit) with it.
  virtual pid_t Id() const = 0;
  // Sends a request and waits up to `timeout_ms` for the process to take it.
  // Returns its answer, or -1 when none came (dead, hung or unreachable).
  virtual int SendRequest(uint32_t code, const std::string& data, int timeout_ms) = 0;
  // Sends a request without waiting for the process to take it: an answer
  // other than 1 comes later to the reply sink as a kWmTextAccessAnswer
  // message (WParam = the process id, LParam = the answer), before any reply
  // to the request. False when this process cannot answer so, or the request
  // could not be written: the caller then sends it with SendRequest.
  virtual bool SendRequestNoWait(uint32_t code, const std::string& data) {
    (void)code, (void)data;
    return false;
  }
  // Posts a message without waiting; false when the process is gone.
  virtual bool Post(uint32_t msg) = 0;
  // True once the process closed its end of the channel (ended or crashed).
  virtual bool Died() const = 0;
  // The processor time the process has used so far (ms, all its threads) and
  // whether one of its threads is runnable (working or waiting for a
  // processor) rather than asleep. False when that cannot be known.
  virtual bool Activity(uint64_t& cpu_ms, bool& runnable) const {
    (void)cpu_ms;
    (void)runnable;
    return false;
  }
  // Ends the process at once and reaps it. Only ever our own child.
  virtual void Kill() = 0;
  // Asks the process to end, waits up to `timeout_ms` (real time), then
  // kills it when it still runs. Returns true when it ended by itself.
  virtual bool Close(int timeout_ms) = 0;
};

class ITextExtractorLauncher {
 public:
  virtual ~ITextExtractorLauncher() = default;
  // Starts `program` in `working_folder` (empty: ours) at low priority;
  // replies go to `sink`. Null with `error` set when it cannot be started.
  virtual std::unique_ptr<ITextExtractorProcess> Launch(const std::string& program,
                                                        const std::string& working_folder,
                                                        TTextReplySink sink, std::string& error) = 0;
};

// The real launcher: a SOCK_SEQPACKET socketpair, the child's end as
// descriptor 3, argv = {program, "3", our pid} (no shell), which lowers itself to nice 19, and a
// reader thread per child that turns kMsgInit into a kWmTextAccess message
// (LParam = the child's pid) and every reply into a kWmCopyData message
// (WParam = the child's pid). Oversized or malformed packets are dropped.
std::unique_ptr<ITextExtractorLauncher> NewChildLauncher();

}  // namespace j8
