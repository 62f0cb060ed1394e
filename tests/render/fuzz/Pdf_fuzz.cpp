// libFuzzer target for the outside input of the PDF and e-mail delivery:
// the first byte picks job stream (rendered through SaveToPDF) or side file
// (read by CopyTxtFile), the rest is the input. Not part of the CMake build;
// from the source root:
//   clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -Isrc -Itests \
//     tests/render/fuzz/Pdf_fuzz.cpp src/render/*.cpp src/pdf/*.cpp src/barcode/*.cpp \
//     src/platform/*.cpp src/platform/posix/*.cpp tests/support/TestSupport.cpp \
//     -ljpeg -lz -o pdf_fuzz && ./pdf_fuzz -max_total_time=60
#include <cstdlib>
#include <memory>

#include "render/PdfFuzzBody.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static auto host = std::make_unique<dkx::test::PdfTestHost>();
  if (size == 0) return 0;
  bool ok = (data[0] & 1) ? dkx::fuzz::SideFileFuzzStep(*host, data + 1, size - 1)
                          : dkx::fuzz::PdfJobFuzzStep(*host, data + 1, size - 1);
  if (!ok) std::abort();
  return 0;
}
