// libFuzzer target for the parsers of outside input in render/: the first
// byte picks job stream, BMP or JPEG, the rest is the input. Not part of the
// CMake build; from the source root:
//   clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -Isrc -Itests \
//     tests/render/fuzz/Render_fuzz.cpp src/render/Lib_KorDOS.cpp src/render/GrafLib.cpp \
//     src/platform/posix/FileSystem.cpp src/platform/Clock.cpp -ljpeg \
//     -o render_fuzz && ./render_fuzz -max_total_time=60
#include <cstdlib>

#include "render/RenderFuzzBody.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  bool ok = true;
  switch (data[0] % 3) {
    case 0: ok = dkx::fuzz::JobStreamFuzzStep(data + 1, size - 1); break;
    case 1: ok = dkx::fuzz::BmpFuzzStep(data + 1, size - 1); break;
    case 2: ok = dkx::fuzz::JpegFuzzStep(data + 1, size - 1); break;
  }
  if (!ok) std::abort();
  return 0;
}
