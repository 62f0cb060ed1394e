/*
 * Serves events at least once, then until the clock is past the deadline.
 */
#include "platform/Wait.h"

#include "platform/EventPump.h"

namespace dkx {

void WaitWithEvents(EventPump& pump, const Clock& clock, int ms) {
  const TDateTime until = clock.now() + ms * 1.15e-8;
  do {
    pump.processMessages();
  } while (clock.now() <= until);
}

}  // namespace dkx
