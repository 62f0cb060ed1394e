/*
 * Plays a printer from memory: a selection, one open-document flag and a recording page. Requests
 * that are logged are logged before they are checked, so a refused one still appears in the log. A
 * printer must be selected before its properties are asked or a document begins, and newPage and
 * endDoc need an open document. Drawing goes through a forwarding canvas into the page, whose
 * calls are copied into the document list at the end or abort.
 */
#include "support/FakePrintService.h"

#include <utility>

namespace dkx::test {

namespace {

// Holds no drawing state of its own: font, brush and pen live in the recording canvas, so they
// carry over when newPage replaces this object.
class DocumentCanvas final : public Canvas {
 public:
  explicit DocumentCanvas(RecordingCanvas& to) : to_(to) {}
  LogFont font() const override { return to_.font(); }
  void setFont(const LogFont& font) override { to_.setFont(font); }
  Brush brush() const override { return to_.brush(); }
  void setBrush(const Brush& brush) override { to_.setBrush(brush); }
  Pen pen() const override { return to_.pen(); }
  void setPen(const Pen& pen) override { to_.setPen(pen); }
  void textOut(int x, int y, std::string_view cp1252) override { to_.textOut(x, y, cp1252); }
  int textWidth(std::string_view cp1252) override { return to_.textWidth(cp1252); }
  void fillRect(const LogRect& rect) override { to_.fillRect(rect); }
  void polygon(const std::vector<LogPoint>& points) override { to_.polygon(points); }
  void stretchDraw(const LogRect& rect, const RgbBitmap& bitmap) override { to_.stretchDraw(rect, bitmap); }

 private:
  RecordingCanvas& to_;
};

}  // namespace

FakePrintService::FakePrintService(std::vector<Printer> printers, int defIndex)
    : defaultIndex(defIndex), list(std::move(printers)) {}

const std::vector<std::string>& FakePrintService::printers() {
  ++printersCalls;
  // Rebuilt on each call because tests may change the public list. The returned reference shows
  // the new names after the next call.
  names_.clear();
  for (const auto& p : list) names_.push_back(p.name);
  return names_;
}

void FakePrintService::selectPrinter(int index) {
  log.push_back("select " + std::to_string(index));
  int chosen = index;
  // An index outside the list means the default printer: with three printers and defaultIndex 1,
  // both -1 and 7 select 1. With defaultIndex -1 the next check throws.
  if (index < 0 || index >= static_cast<int>(list.size())) chosen = defaultIndex;
  if (chosen < 0 || chosen >= static_cast<int>(list.size())) {
    // Drops the earlier selection too, so later queries throw instead of answering for the former
    // printer.
    current_ = -2;
    throw PrintError("Kein Standarddrucker vorhanden");
  }
  current_ = chosen;
}

const FakePrintService::Printer& FakePrintService::current() const {
  // The upper bound was checked at selection only, so the list must not shrink while a printer is
  // selected.
  if (current_ < 0) throw PrintError("Kein Drucker ausgewählt");
  return list[static_cast<std::size_t>(current_)];
}

std::string FakePrintService::currentPrinter() const { return current_ < 0 ? std::string() : current().name; }

void FakePrintService::resetToDefaults() {
  log.push_back("reset");
  // Called just for its exception when no printer is selected; there are no changed settings to
  // restore.
  current();
}

std::optional<int> FakePrintService::copies() {
  log.push_back("copies");
  return current().copies;
}

int FakePrintService::printableWidthMm() {
  log.push_back("width");
  return current().widthMm;
}

int FakePrintService::printableHeightMm() {
  log.push_back("height");
  return current().heightMm;
}

std::vector<PaperTray> FakePrintService::paperTrays() {
  log.push_back("trays");
  return current().trays;
}

std::vector<PaperTray> FakePrintService::paperTraysOf(const std::string& printer) {
  log.push_back("trays " + printer);
  for (const Printer& p : list)
    if (p.name == printer) return p.trays;
  return {};
}

void FakePrintService::setTitle(const std::string& title) {
  log.push_back("title " + title);
  title_ = title;
}

void FakePrintService::beginDoc() {
  log.push_back("begin");
  if (printing_) throw PrintError("Es wird bereits gedruckt");
  current();
  if (failBegin) {
    // Cleared before the throw, so one refusal is played and a retry succeeds. The previous page
    // and its calls are still untouched here.
    failBegin = false;
    throw PrintError("Druckauftrag abgelehnt");
  }
  // Assigned in place: the calls, font, brush and pen of the last document go, while references to
  // the page stay valid.
  page = RecordingCanvas();
  document_ = std::make_unique<DocumentCanvas>(page);
  pages_ = 1;
  printing_ = true;
}

Canvas& FakePrintService::canvas() {
  // Outside a document callers get the page itself, for instance to measure text. What they draw
  // there is wiped by the next beginDoc.
  if (document_) return *document_;
  return page;
}

void FakePrintService::newPage() {
  log.push_back("newpage");
  if (!printing_) throw PrintError("Kein Dokument offen");
  ++pages_;
  // The page is not cleared, so calls of all pages add up. The new canvas is created before the
  // old one is freed, so their addresses differ.
  document_ = std::make_unique<DocumentCanvas>(page);
}

void FakePrintService::endDoc() {
  log.push_back("end");
  if (!printing_) throw PrintError("Kein Dokument offen");
  // Closed before the possible throw: after a refused end printing() is false, and a following
  // abortDoc records no document.
  printing_ = false;
  document_.reset();
  if (failEnd) {
    failEnd = false;
    throw PrintError("Druckauftrag abgelehnt");
  }
  documents.push_back({current().name, title_, pages_, false, page.calls});
}

void FakePrintService::abortDoc() {
  log.push_back("abort");
  if (!printing_) return;
  printing_ = false;
  document_.reset();
  documents.push_back({current().name, title_, pages_, true, page.calls});
}

}  // namespace dkx::test
