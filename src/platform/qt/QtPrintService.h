#pragma once
// The print service over Qt's printing: QPrinterInfo lists the printers
// (CUPS queues on Linux, the spooler's printers on Windows), a QPrinter is
// the current printer and a QPainter on it draws the open document.
//
// On Linux a document is written to a private PDF through Qt and handed to
// the CUPS scheduler by libcups when it ends, so an aborted document never
// reaches the scheduler. Elsewhere Qt's native printing is used as it is.
//
// Needs a QGuiApplication (the offscreen platform does) before first use;
// on Linux CUPS_SERVER, when used, must be set before that.
//
// Paper trays: Qt 6 offers no tray names in its public API. With CUPS the
// trays are the input slots of the queue's PPD (fetched through libcups), in
// the PPD's order, numbered from 1, named by their text cut to 24
// characters. Queues without a PPD (raw queues, driverless IPP) and other
// platforms report none.
#include <memory>
#include <string>
#include <vector>

#include "platform/PrintService.h"

class QPainter;
class QPrinter;
class QTemporaryFile;

namespace dkx {

class QtPrintService : public PrintService {
 public:
  QtPrintService();
  // Aborts a document that is still open.
  ~QtPrintService() override;
  QtPrintService(const QtPrintService&) = delete;
  QtPrintService& operator=(const QtPrintService&) = delete;

  const std::vector<std::string>& printers() override;
  void selectPrinter(int index) override;
  std::string currentPrinter() const override;
  void resetToDefaults() override;
  std::optional<int> copies() override;
  int printableWidthMm() override;
  int printableHeightMm() override;
  std::vector<PaperTray> paperTrays() override;
  std::vector<PaperTray> paperTraysOf(const std::string& printer) override;
  void setTitle(const std::string& title) override;
  void beginDoc() override;
  Canvas& canvas() override;
  void newPage() override;
  void endDoc() override;
  void abortDoc() override;
  bool printing() const override { return printing_; }

 private:
  QPrinter& current();
  void closeDocument();

  std::vector<std::string> names_;
  bool listed_ = false;
  std::string currentName_;
  std::unique_ptr<QPrinter> printer_;
  std::unique_ptr<QPainter> painter_;
  std::unique_ptr<Canvas> canvas_;
  std::unique_ptr<QTemporaryFile> spool_;  // the open document's PDF on its way to CUPS
  std::string title_;
  bool printing_ = false;
};

}  // namespace dkx
