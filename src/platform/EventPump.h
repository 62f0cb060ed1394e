#pragma once
// The server's one thread lets pending events run inside long operations
// (ProcessMessages) and queues calls to run later on the event loop (the
// posted CM_PRINT message). Program: the Qt event loop; tests: TestPump.
#include <functional>

namespace dkx {

class EventPump {
 public:
  virtual ~EventPump() = default;
  // Runs what is pending now (timer ticks, posted calls, user input).
  virtual void processMessages() = 0;
  // Queues fn to run on the event loop after the current event has ended.
  virtual void post(std::function<void()> fn) = 0;
};

}  // namespace dkx
