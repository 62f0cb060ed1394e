#pragma once
// The printing service the server prints through: one current printer per
// process, one document at a time, used from the server's thread only.
//
// Adapters: qt/QtPrintService (QPrinterInfo, QPrinter, QPainter; CUPS on
// Linux) for the program, a recording fake in the tests.
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/Canvas.h"

namespace dkx {

// Raised when no printer can be made current or the service refuses an
// operation; callers log its message.
class PrintError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct PaperTray {
  std::string name;  // at most 24 characters
  int number = 0;    // the driver's number for the tray
  bool operator==(const PaperTray&) const = default;
};

class PrintService {
 public:
  virtual ~PrintService() = default;

  // Installed printers' names (UTF-8), in a stable order; taken once per run.
  virtual const std::vector<std::string>& printers() = 0;
  // Makes printers()[index] current; index -1 selects the system's default
  // printer. Throws PrintError when that cannot be done (no default printer).
  virtual void selectPrinter(int index) = 0;
  // Name of the current printer, empty when none is current.
  virtual std::string currentPrinter() const = 0;
  // Puts the driver's default settings in force for the current printer.
  virtual void resetToDefaults() = 0;
  // Number of copies in the current settings, when a settings block exists.
  virtual std::optional<int> copies() = 0;
  // Printable width and height of the current printer in whole millimetres.
  virtual int printableWidthMm() = 0;
  virtual int printableHeightMm() = 0;
  // Paper trays of the current printer, possibly none.
  virtual std::vector<PaperTray> paperTrays() = 0;
  // Paper trays of the installed printer of that name (one of printers()),
  // possibly none; the current printer stays as it is.
  virtual std::vector<PaperTray> paperTraysOf(const std::string& printer) = 0;

  // The job's name in the print queue.
  virtual void setTitle(const std::string& title) = 0;
  // Opens a document with its first page; the canvas is then in 0.1 mm units
  // with y upwards, origin at the top-left corner of the printable area.
  virtual void beginDoc() = 0;
  virtual Canvas& canvas() = 0;
  // Opens the next page; the mapping is set again.
  virtual void newPage() = 0;
  virtual void endDoc() = 0;
  // Drops the document: nothing of it is printed.
  virtual void abortDoc() = 0;
  // True from beginDoc until endDoc or abortDoc.
  virtual bool printing() const = 0;
};

}  // namespace dkx
