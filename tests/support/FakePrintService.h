#pragma once
// A print service for unit tests: a configurable set of printers (with or
// without a default printer, printable size, copies and trays per printer)
// that records every call in order and draws into a RecordingCanvas.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/PrintService.h"
#include "support/RecordingCanvas.h"

namespace dkx::test {

class FakePrintService : public PrintService {
 public:
  struct Printer {
    std::string name;
    int widthMm = 200;
    int heightMm = 287;
    std::optional<int> copies = 1;
    std::vector<PaperTray> trays;
  };
  // One finished or aborted document.
  struct Document {
    std::string printer;
    std::string title;
    int pages = 1;
    bool aborted = false;
    std::vector<DrawCall> calls;  // everything drawn, all pages
  };

  FakePrintService() = default;
  // Printers in list order; defaultIndex -1 = the system has no default printer.
  FakePrintService(std::vector<Printer> list, int defaultIndex);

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

  // Every call as a short line ("select 1", "reset", "begin", ...), in order.
  std::vector<std::string> log;
  std::vector<Document> documents;  // ended or aborted, in order
  // Everything drawn into the open document. The canvas that canvas()
  // hands out forwards to it and, as a real printer's, lives only from
  // beginDoc or newPage to the next newPage, endDoc or abortDoc: a renderer
  // that draws on after that uses freed memory.
  RecordingCanvas page;
  int defaultIndex = -1;
  std::vector<Printer> list;
  int printersCalls = 0;
  // Makes the next beginDoc throw PrintError (a refusing spooler).
  bool failBegin = false;
  // Makes the next endDoc throw PrintError after closing the document
  // without delivering it (the spooler refused the finished document).
  bool failEnd = false;

 private:
  const Printer& current() const;
  std::vector<std::string> names_;
  int current_ = -2;  // -2: none selected yet
  std::string title_;
  int pages_ = 0;
  bool printing_ = false;
  std::unique_ptr<Canvas> document_;
};

}  // namespace dkx::test
