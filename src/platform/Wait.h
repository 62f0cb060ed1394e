#pragma once
// Waits with the event loop running: pending events are served until the
// clock has passed ms milliseconds (at least once, also for 0).
#include "platform/Clock.h"

namespace dkx {

class EventPump;

void WaitWithEvents(EventPump& pump, const Clock& clock, int ms);

}  // namespace dkx
