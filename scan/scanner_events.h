#pragma once
// A piece of work carried from the user-interface thread to the scanner
// thread: queued with IScannerVarConduit::QueueEvent, moved to the scanner's
// copy at the next synchronisation, run there once and freed.
#include <functional>
#include <memory>
#include <utility>

namespace j8 {

class TScannerThreadEvent {
 public:
  // `proc` owns whatever it captures (the object argument of the event).
  explicit TScannerThreadEvent(std::function<void()> proc) : proc_(std::move(proc)) {}
  // Scanner thread: runs the procedure (once; later calls do nothing).
  void Run();

 private:
  std::function<void()> proc_;
};

using TScannerThreadEventPtr = std::unique_ptr<TScannerThreadEvent>;

}  // namespace j8
