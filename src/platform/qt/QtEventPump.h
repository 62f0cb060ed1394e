#pragma once
// The event pump of the program: Qt's event loop.
#include <functional>
#include <string>

#include "platform/EventPump.h"

namespace dkx {

class QtEventPump : public EventPump {
 public:
  void processMessages() override;
  // The call runs guarded (runGuarded).
  void post(std::function<void()> fn) override;
  // Runs fn; an exception it throws ends there and is handed to
  // onUncaught, so it never reaches Qt's event loop (which cannot carry
  // exceptions and would end the program).
  void runGuarded(const std::function<void()>& fn) noexcept;
  std::function<void(const std::string& what)> onUncaught;

 private:
  void report(const char* what) noexcept;
};

}  // namespace dkx
