#include "platform/qt/QtPrintService.h"

#include "platform/TextCodec.h"

#include <dlfcn.h>

#include <QDir>
#include <QFile>
#include <QPageLayout>
#include <QPainter>
#include <QPrinter>
#include <QPrinterInfo>
#include <QString>
#include <QTemporaryFile>
#include <cmath>
#include <utility>

#include "platform/qt/QtCanvas.h"

namespace dkx {

namespace {

// The page's drawing surface: 0.1 mm per unit, y upwards, origin at the
// top-left corner of the printable area.
std::unique_ptr<Canvas> MakePageCanvas(QPainter& painter) {
  return std::make_unique<QtCanvas>(QtCanvas::ForPrinterPage(painter));
}


// The functions of libcups this adapter needs (spooling, PPD), looked up at
// run time:
// Qt's print support loads the library on Linux but does not expose it.
struct CupsSpooler {
  using PrintFileFn = int (*)(const char* printer, const char* file, const char* title, int numOptions, void* options);
  using LastErrorFn = const char* (*)();
  using GetPpdFn = const char* (*)(const char* printer);
  PrintFileFn printFile = nullptr;
  LastErrorFn lastError = nullptr;
  GetPpdFn getPpd = nullptr;

  static const CupsSpooler& get() {
    static const CupsSpooler spooler = [] {
      CupsSpooler s;
#if defined(__linux__)
      if (void* lib = ::dlopen("libcups.so.2", RTLD_NOW | RTLD_LOCAL)) {
        s.printFile = reinterpret_cast<PrintFileFn>(::dlsym(lib, "cupsPrintFile"));
        s.lastError = reinterpret_cast<LastErrorFn>(::dlsym(lib, "cupsLastErrorString"));
        s.getPpd = reinterpret_cast<GetPpdFn>(::dlsym(lib, "cupsGetPPD"));
      }
#endif
      return s;
    }();
    return spooler;
  }
  bool available() const { return printFile != nullptr; }
};

// The input slots of a PPD, in file order: "*InputSlot Key/Text: ..." gives
// the text (or the key when there is none), numbered from 1.
std::vector<PaperTray> InputSlotsOfPpd(const QString& path) {
  std::vector<PaperTray> trays;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return trays;
  const QByteArray prefix = "*InputSlot ";
  while (!file.atEnd()) {
    const QByteArray line = file.readLine();
    if (!line.startsWith(prefix)) continue;
    const qsizetype colon = line.indexOf(':');
    if (colon < 0) continue;
    QByteArray option = line.mid(prefix.size(), colon - prefix.size()).trimmed();
    const qsizetype slash = option.indexOf('/');
    QByteArray text = slash >= 0 ? option.mid(slash + 1) : option;
    if (text.isEmpty()) text = option.left(slash);
    // PPD texts are Latin-1 unless the file says UTF-8; take UTF-8 when it is.
    QString name = QString::fromUtf8(text);
    if (name.contains(QChar::ReplacementCharacter)) name = QString::fromLatin1(text);
    trays.push_back({CutUtf8Chars(name.toStdString(), 24), static_cast<int>(trays.size()) + 1});
  }
  return trays;
}

}  // namespace

QtPrintService::QtPrintService() = default;

QtPrintService::~QtPrintService() {
  if (printing_) abortDoc();
}

const std::vector<std::string>& QtPrintService::printers() {
  if (!listed_) {
    for (const QString& name : QPrinterInfo::availablePrinterNames()) names_.push_back(name.toStdString());
    listed_ = true;
  }
  return names_;
}

void QtPrintService::selectPrinter(int index) {
  if (printing_) throw PrintError("Während eines Ausdrucks kann kein anderer Drucker gewählt werden");
  const auto& names = printers();
  QPrinterInfo info;
  if (index >= 0 && index < static_cast<int>(names.size()))
    info = QPrinterInfo::printerInfo(QString::fromStdString(names[static_cast<std::size_t>(index)]));
  else
    info = QPrinterInfo::defaultPrinter();
  if (info.isNull()) {
    printer_.reset();
    currentName_.clear();
    throw PrintError(index < 0 ? "Kein Standarddrucker vorhanden" : "Drucker nicht gefunden");
  }
  // A QPrinter made for the printer starts with the driver's defaults.
  printer_ = std::make_unique<QPrinter>(info, QPrinter::HighResolution);
  currentName_ = info.printerName().toStdString();
}

std::string QtPrintService::currentPrinter() const { return currentName_; }

QPrinter& QtPrintService::current() {
  if (!printer_) throw PrintError("Kein Drucker ausgewählt");
  return *printer_;
}

void QtPrintService::resetToDefaults() {
  QPrinter& p = current();
  if (printing_) throw PrintError("Während eines Ausdrucks nicht möglich");
  QPrinterInfo info(p);
  printer_ = std::make_unique<QPrinter>(info, QPrinter::HighResolution);
  QPageSize size = info.defaultPageSize();
  if (size.isValid()) printer_->setPageSize(size);
  printer_->setDuplex(info.defaultDuplexMode());
  printer_->setCopyCount(1);
}

std::optional<int> QtPrintService::copies() { return current().copyCount(); }

int QtPrintService::printableWidthMm() {
  return static_cast<int>(std::lround(current().pageLayout().paintRect(QPageLayout::Millimeter).width()));
}

int QtPrintService::printableHeightMm() {
  return static_cast<int>(std::lround(current().pageLayout().paintRect(QPageLayout::Millimeter).height()));
}

std::vector<PaperTray> QtPrintService::paperTrays() {
  current();
  return paperTraysOf(currentName_);
}

std::vector<PaperTray> QtPrintService::paperTraysOf(const std::string& printer) {
  const CupsSpooler& cups = CupsSpooler::get();
  if (!cups.getPpd || printer.empty()) return {};
  const char* ppd = cups.getPpd(printer.c_str());  // a temporary copy, ours to delete
  if (!ppd) return {};
  const QString path = QString::fromLocal8Bit(ppd);
  std::vector<PaperTray> trays = InputSlotsOfPpd(path);
  QFile::remove(path);
  return trays;
}

void QtPrintService::setTitle(const std::string& title) { title_ = title; }

void QtPrintService::beginDoc() {
  QPrinter& p = current();
  if (printing_) throw PrintError("Es wird bereits gedruckt");
  p.setDocName(QString::fromStdString(title_));
  // With CUPS the document is written to a private PDF first and handed to
  // the scheduler at endDoc: Qt's own CUPS output cannot be withdrawn once
  // begun (QPrinter::abort() does not stop it), so an aborted document
  // would still print.
  spool_.reset();
  if (CupsSpooler::get().available()) {
    spool_ = std::make_unique<QTemporaryFile>(QDir::tempPath() + "/dkx-druck-XXXXXX.pdf");
    if (!spool_->open()) {
      spool_.reset();
      throw PrintError("Druckdatei kann nicht angelegt werden");
    }
    spool_->close();
    const QPageLayout layout = p.pageLayout();
    p.setOutputFileName(spool_->fileName());
    p.setPageLayout(layout);
  }
  painter_ = std::make_unique<QPainter>();
  if (!painter_->begin(&p)) {
    painter_.reset();
    spool_.reset();
    throw PrintError("Druckauftrag kann nicht begonnen werden");
  }
  printing_ = true;
  canvas_ = MakePageCanvas(*painter_);
}

Canvas& QtPrintService::canvas() {
  if (!printing_ || !canvas_) throw PrintError("Kein Dokument offen");
  return *canvas_;
}

void QtPrintService::newPage() {
  if (!printing_) throw PrintError("Kein Dokument offen");
  canvas_.reset();  // what it gathered goes onto the finished page
  if (!printer_->newPage()) throw PrintError("Neue Seite nicht möglich");
  canvas_ = MakePageCanvas(*painter_);
}

void QtPrintService::closeDocument() {
  canvas_.reset();
  printing_ = false;
}

void QtPrintService::endDoc() {
  if (!printing_) throw PrintError("Kein Dokument offen");
  closeDocument();
  const bool ok = painter_->end();
  painter_.reset();
  auto spool = std::move(spool_);
  if (!ok) throw PrintError("Druckauftrag konnte nicht abgeschlossen werden");
  if (spool) {
    const CupsSpooler& cups = CupsSpooler::get();
    const QByteArray file = spool->fileName().toLocal8Bit();
    if (cups.printFile(currentName_.c_str(), file.constData(), title_.c_str(), 0, nullptr) == 0)
      throw PrintError(std::string("Druckauftrag abgelehnt: ") + (cups.lastError ? cups.lastError() : ""));
  }
}

void QtPrintService::abortDoc() {
  if (!printing_) return;
  closeDocument();
  printer_->abort();
  painter_->end();
  painter_.reset();
  spool_.reset();  // the private PDF goes without reaching the scheduler
}

}  // namespace dkx
