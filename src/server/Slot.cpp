/*
 * Chooses a slot's output kind from its printer name, with a port found in that name counting only
 * in dosMode.
 */
#include "server/Slot.h"

#include "platform/FileSystem.h"

namespace dkx {

std::string LptPortInName(const std::string& printerName) {
  const std::string up = UpperAscii(printerName);
  const auto p = up.find("LPT");
  // Only the first "LPT" is tried, with one digit: "LPT12" gives "LPT1".
  if (p == std::string::npos || p + 3 >= up.size() || up[p + 3] < '0' || up[p + 3] > '9') return {};
  return up.substr(p, 4);
}

OutputKind OutputKindOf(const Slot& slot) {
  if (slot.printer == kMailPrinter) return OutputKind::Mail;
  if (slot.printer == kPdfPrinter) return OutputKind::Pdf;
  const std::string port = LptPortInName(slot.printer);
  // "LPT0" passes the digit test above but is printed as Printer.
  if (slot.settings.dosMode && !port.empty() && port.back() != '0') return OutputKind::Port;
  return OutputKind::Printer;
}

}  // namespace dkx
