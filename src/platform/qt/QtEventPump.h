#pragma once
// The event pump of the program: Qt's event loop.
#include "platform/EventPump.h"

namespace dkx {

class QtEventPump : public EventPump {
 public:
  void processMessages() override;
  void post(std::function<void()> fn) override;
};

}  // namespace dkx
