#pragma once
// The settings of one printer slot that rendering reads: DOS mode, the
// header and footer graphics, the archival form of its PDFs and the
// printable page size. Stored in the
// configuration file under the keys the slot table names.
#include <cstdint>
#include <string>

namespace dkx {

struct SlotSettings {
  bool dosMode = false;               // raw port output instead of drawing
  std::string headerName;             // header graphic file, empty = none
  std::uint8_t headerAlign = 1;       // 0 left, 1 centred, 2 right
  std::int32_t headerSideMargin = 20; // mm from the left or right edge
  std::int32_t headerEdgeMargin = 20; // mm from the top edge
  std::string footerName;             // footer graphic file, empty = none
  std::uint8_t footerAlign = 1;
  std::int32_t footerSideMargin = 20;
  std::int32_t footerEdgeMargin = 20; // mm from the bottom edge
  bool graphicsFirstPageOnly = false;
  bool archivalPdf = false;           // PDFs of the slot in the archival form (PDF/A)
  std::int32_t printHeight = 2970;    // 0.1 mm
  std::int32_t printWidth = 2100;     // 0.1 mm

  bool operator==(const SlotSettings&) const = default;
};

}  // namespace dkx
