// libFuzzer target "canvas_job" (see FuzzTargets.h).
#include <cstdlib>

#include "fuzz/FuzzTargets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (!dkx::fuzz::CanvasJobStep(data, size)) std::abort();
  return 0;
}
