// libFuzzer target for TBarcode (GetWidth and DrawBarcode with random texts,
// types and settings). Not part of the CMake build; from the source root:
//   clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -Isrc -Itests \
//     tests/barcode/fuzz/Barcode_fuzz.cpp src/barcode/*.cpp src/platform/BitmapCanvas.cpp \
//     -o barcode_fuzz && ./barcode_fuzz -max_total_time=60
#include <cstdlib>

#include "barcode/BarcodeFuzzBody.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (!dkx::fuzz::BarcodeFuzzStep(data, size)) std::abort();
  return 0;
}
