/*
 * Lets pending events run during a render, if a pump exists.
 */
#include "render/RenderContext.h"

#include "platform/EventPump.h"

namespace dkx {

void RenderEnv::processEvents() const {
  if (pump) pump->processMessages();
}

}  // namespace dkx
