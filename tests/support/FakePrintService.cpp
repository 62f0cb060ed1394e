#include "support/FakePrintService.h"

#include <utility>

namespace dkx::test {

FakePrintService::FakePrintService(std::vector<Printer> printers, int defIndex)
    : defaultIndex(defIndex), list(std::move(printers)) {}

const std::vector<std::string>& FakePrintService::printers() {
  ++printersCalls;
  names_.clear();
  for (const auto& p : list) names_.push_back(p.name);
  return names_;
}

void FakePrintService::selectPrinter(int index) {
  log.push_back("select " + std::to_string(index));
  int chosen = index;
  if (index < 0 || index >= static_cast<int>(list.size())) chosen = defaultIndex;
  if (chosen < 0 || chosen >= static_cast<int>(list.size())) {
    current_ = -2;
    throw PrintError("Kein Standarddrucker vorhanden");
  }
  current_ = chosen;
}

const FakePrintService::Printer& FakePrintService::current() const {
  if (current_ < 0) throw PrintError("Kein Drucker ausgewählt");
  return list[static_cast<std::size_t>(current_)];
}

std::string FakePrintService::currentPrinter() const { return current_ < 0 ? std::string() : current().name; }

void FakePrintService::resetToDefaults() {
  log.push_back("reset");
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

void FakePrintService::setTitle(const std::string& title) {
  log.push_back("title " + title);
  title_ = title;
}

void FakePrintService::beginDoc() {
  log.push_back("begin");
  if (printing_) throw PrintError("Es wird bereits gedruckt");
  current();
  if (failBegin) {
    failBegin = false;
    throw PrintError("Druckauftrag abgelehnt");
  }
  page = RecordingCanvas();
  pages_ = 1;
  printing_ = true;
}

Canvas& FakePrintService::canvas() { return page; }

void FakePrintService::newPage() {
  log.push_back("newpage");
  if (!printing_) throw PrintError("Kein Dokument offen");
  ++pages_;
}

void FakePrintService::endDoc() {
  log.push_back("end");
  if (!printing_) throw PrintError("Kein Dokument offen");
  printing_ = false;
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
  documents.push_back({current().name, title_, pages_, true, page.calls});
}

}  // namespace dkx::test
