#include "server/SlotTable.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <variant>

#include "platform/EventPump.h"
#include "platform/FileSystem.h"
#include "platform/IniFile.h"
#include "platform/PrintService.h"
#include "platform/TextCodec.h"
#include "server/ServerLog.h"
#include "server/ServerObserver.h"

namespace dkx {

namespace {

constexpr TColor kAmber = 1556200;  // RGB 232, 190, 23

struct StatusLook {
  const char* text;  // nullptr: keep / use the error message
  TColor font;
  TColor back;
};

// Label text and colours per state, in the order of SlotState.
constexpr StatusLook kLooks[] = {
    {nullptr, clBlack, clBtnFace},                 // Check (never shown)
    {"nicht benutzt", clRed, clBtnFace},           // NotUsed
    {"Drucker-Name unbekannt", clRed, clBtnFace},  // Unknown
    {"Ausdruck gestartet", clGreen, clBtnFace},    // Printing
    {"warte auf Druckjob", clGreen, clBtnFace},    // Waiting
    {nullptr, clYellow, clRed},                    // Error: text is the error message
    {"angehalten", kAmber, clBtnFace},             // Paused
};

bool LessIgnoringCase(const std::string& a, const std::string& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    unsigned char lx = static_cast<unsigned char>(x), ly = static_cast<unsigned char>(y);
    if (lx >= 'A' && lx <= 'Z') lx = static_cast<unsigned char>(lx - 'A' + 'a');
    if (ly >= 'A' && ly <= 'Z') ly = static_cast<unsigned char>(ly - 'A' + 'a');
    return lx < ly;
  });
}

// The names offered after the installed printers, in this order.
constexpr const char* kSpecialNames[] = {
    kMailPrinter,   kPdfPrinter,    "Net Use LPT1", "Net Use LPT2", "Net Use LPT3", "Net Use LPT4",
    "Net Use LPT5", "Net Use LPT6", "Net Use LPT7", "Net Use LPT8", "Net Use LPT9",
};

// The keys of a slot in the configuration section, each with the slot's
// number appended ("ND-1"), in the order they are read and written.
using TextField = std::string& (*)(Slot&);
using NumberField = std::int32_t& (*)(Slot&);
using ByteField = std::uint8_t& (*)(Slot&);
using FlagField = bool& (*)(Slot&);

enum class Check { None, PrinterName, Cut255, Byte, Margin };

struct SlotKey {
  const char* prefix;
  std::variant<TextField, NumberField, ByteField, FlagField> field;
  std::int32_t numberDefault;
  Check check;
};

const SlotKey kSlotKeys[] = {
    {"ND-", TextField{[](Slot& s) -> std::string& { return s.printer; }}, 0, Check::PrinterName},
    {"P-Fach-", NumberField{[](Slot& s) -> std::int32_t& { return s.tray; }}, -1, Check::None},
    {"DruTyp-", FlagField{[](Slot& s) -> bool& { return s.settings.dosMode; }}, 0, Check::None},
    {"K-Name-", TextField{[](Slot& s) -> std::string& { return s.settings.headerName; }}, 0, Check::Cut255},
    {"K-Ausr-", ByteField{[](Slot& s) -> std::uint8_t& { return s.settings.headerAlign; }}, 1, Check::Byte},
    {"K-RaLR-", NumberField{[](Slot& s) -> std::int32_t& { return s.settings.headerSideMargin; }}, 20, Check::Margin},
    {"K-RaOU-", NumberField{[](Slot& s) -> std::int32_t& { return s.settings.headerEdgeMargin; }}, 20, Check::Margin},
    {"F-Name-", TextField{[](Slot& s) -> std::string& { return s.settings.footerName; }}, 0, Check::Cut255},
    {"F-Ausr-", ByteField{[](Slot& s) -> std::uint8_t& { return s.settings.footerAlign; }}, 1, Check::Byte},
    {"F-RaLR-", NumberField{[](Slot& s) -> std::int32_t& { return s.settings.footerSideMargin; }}, 20, Check::Margin},
    {"F-RaOU-", NumberField{[](Slot& s) -> std::int32_t& { return s.settings.footerEdgeMargin; }}, 20, Check::Margin},
    {"GrafS1-", FlagField{[](Slot& s) -> bool& { return s.settings.graphicsFirstPageOnly; }}, 0, Check::None},
    {"PDFA-", FlagField{[](Slot& s) -> bool& { return s.settings.archivalPdf; }}, 0, Check::None},
};

void LoadKey(const SlotKey& k, Slot& s, const IniFile& ini, const std::string& section, const std::string& key) {
  if (auto text = std::get_if<TextField>(&k.field)) {
    std::string v = ini.readString(section, key, k.check == Check::PrinterName ? kNoPrinter : "");
    if (k.check == Check::PrinterName) {
      if (v.empty()) v = kNoPrinter;
      if (v == kLegacyMailPrinter) v = kMailPrinter;
    } else {
      v = CutUtf8Chars(v, 255);
    }
    (*text)(s) = v;
  } else if (auto number = std::get_if<NumberField>(&k.field)) {
    std::int32_t v = ini.readInteger(section, key, k.numberDefault);
    // A graphic margin as the properties dialog can hold it: 0..999 mm.
    if (k.check == Check::Margin) v = std::clamp<std::int32_t>(v, 0, 999);
    (*number)(s) = v;
  } else if (auto byte = std::get_if<ByteField>(&k.field)) {
    (*byte)(s) = static_cast<std::uint8_t>(ini.readInteger(section, key, k.numberDefault) & 0xFF);
  } else {
    std::get<FlagField>(k.field)(s) = ini.readBool(section, key, k.numberDefault != 0);
  }
}

void SaveKey(const SlotKey& k, Slot& s, IniFile& ini, const std::string& section, const std::string& key) {
  if (auto text = std::get_if<TextField>(&k.field))
    ini.writeString(section, key, (*text)(s));
  else if (auto number = std::get_if<NumberField>(&k.field))
    ini.writeInteger(section, key, (*number)(s));
  else if (auto byte = std::get_if<ByteField>(&k.field))
    ini.writeInteger(section, key, (*byte)(s));
  else
    ini.writeBool(section, key, std::get<FlagField>(k.field)(s));
}

// True when the slot's jobs take a path without a printer: PDF, e-mail, or
// raw port output.
bool UsesNoPrinter(const Slot& s) { return OutputKindOf(s) != OutputKind::Printer; }

}  // namespace

SlotTable::SlotTable(PrintService& printer, ServerLog& log, EventPump& pump, ServerObserver& observer)
    : printer_(printer), log_(log), pump_(pump), observer_(observer) {}

const Slot& SlotTable::operator[](int n) const {
  if (!valid(n)) throw std::out_of_range("Falsche Drucker-Nr. (" + std::to_string(n) + ")");
  return slots_[static_cast<std::size_t>(n - 1)];
}

void SlotTable::takePrinters() {
  printers_ = printer_.printers();
  for (std::size_t p = 0; p < printers_.size(); ++p)
    log_.debugLog("Druckerliste Pos=" + std::to_string(p) + ": " + printers_[p]);
}

void SlotTable::reset() {
  // The start-up has taken the printer list already; taken here when the
  // slots are set up on their own.
  if (printers_.empty()) printers_ = printer_.printers();
  for (Slot& s : slots_) {
    s.printerChoices = printers_;
    for (const char* name : kSpecialNames) s.printerChoices.emplace_back(name);
    s.pageSizeChanged = true;
    s.settings.printHeight = 2970;
    s.settings.printWidth = 2100;
    s.errorMessage.clear();
    s.errorCountdown = 0;
  }
}

void SlotTable::load(const IniFile& ini, const std::string& configFile, const std::string& section) {
  configFile_ = configFile;
  section_ = section;
  for (int n = 1; n <= kCount; ++n) loadSlot(n, ini, section);
  changed_ = false;
}

void SlotTable::loadSlot(int n, const IniFile& ini, const std::string& section) {
  Slot& s = slot(n);
  for (const SlotKey& k : kSlotKeys) LoadKey(k, s, ini, section, k.prefix + std::to_string(n));
  s.paused = false;
  setState(n, SlotState::Check);
  readPageSizeAtLoad(n);
}

void SlotTable::save() {
  log_.debugLog("Speichern " + section_);
  IniFile ini(configFile_);
  for (int n = 1; n <= kCount; ++n)
    for (const SlotKey& k : kSlotKeys) SaveKey(k, slot(n), ini, section_, k.prefix + std::to_string(n));
  // All keys go out together or none: a failure throws before anything of
  // the file changes, and changed() stays set.
  ini.save();
  changed_ = false;
}

bool SlotTable::nameUsable(const std::string& name) const {
  for (const auto& p : printers_)
    if (EqualsIgnoringCase(p, name)) return true;
  return name.compare(0, 7, "Net Use") == 0 || name == kPdfPrinter || name == kMailPrinter;
}

void SlotTable::setState(int n, SlotState state) {
  if (!valid(n)) {
    log_.log("Falsche Drucker-Nr. bei SetStatus (" + std::to_string(n) + ")");
    n = 1;
  }
  Slot& s = slot(n);
  // The state is taken before anything is logged: a log line that cannot be
  // written must not leave the slot in its old state (a slot left printing
  // would stop all printing).
  if (state != SlotState::Check) {
    s.state = state;
  } else if (!nameUsable(s.printer)) {
    s.state = s.printer == kNoPrinter ? SlotState::NotUsed : SlotState::Unknown;
  } else if (s.paused) {
    s.state = SlotState::Paused;
  } else if (s.errorCountdown >= 1) {
    s.state = SlotState::Error;
  } else {
    s.state = SlotState::Waiting;
  }
  const StatusLook& look = kLooks[static_cast<int>(s.state)];
  // A waiting slot whose port job waits for its printer shows why, as one
  // whose jobs the job folder holds back; so does its turn that tries the
  // printer again.
  const bool portWaits = (s.state == SlotState::Waiting || s.state == SlotState::Printing) && !s.portNote.empty() &&
                         !s.jobs.empty();
  const bool folderHolds = s.state == SlotState::Waiting && !portWaits && !s.folderNote.empty();
  if (s.state == SlotState::Error)
    s.statusText = s.errorMessage;
  else if (portWaits)
    s.statusText = s.portNote;
  else if (folderHolds)
    s.statusText = s.folderNote;
  else if (look.text)
    s.statusText = look.text;
  s.statusColor = look.back;
  s.statusFont = portWaits || folderHolds ? kAmber : look.font;
  if (state == SlotState::Check) log_.debugLog("Prüfe Status [ND" + label(n) + "]");
  observer_.slotChanged(n);
  pump_.processMessages();
  log_.debugLog("Status gesetzt auf " + s.statusText + " [ND" + label(n) + "]");
}

void SlotTable::showError(int n, const std::string& msg) {
  n = n < 0 ? -n : n;
  if (!valid(n)) n = 1;
  Slot& s = slot(n);
  s.errorMessage = CutUtf8Chars(msg, 30);
  s.errorCountdown = 30;
  log_.log("Set ErrorMsg " + msg + " [ND" + label(n) + "]");
  // While the slot's job is being output the slot stays printing, so no
  // tick starts a second job meanwhile; the evaluation at the end of the
  // print request shows the error then.
  if (s.state != SlotState::Printing) setState(n, SlotState::Error);
}

void SlotTable::countDownErrors() {
  for (int n = 1; n <= kCount; ++n) {
    Slot& s = slot(n);
    if (s.state != SlotState::Error) continue;
    if (s.errorCountdown > 0) --s.errorCountdown;
    if (s.errorCountdown == 0) {
      s.errorMessage.clear();
      setState(n, SlotState::Check);
    }
  }
}

void SlotTable::choosePrinter(int n, const std::string& name) {
  if (!valid(n)) return;
  Slot& s = slot(n);
  s.printer = name;
  s.portNote.clear();
  log_.log("Anderen Drucker gewählt: " + name + " [ND" + label(n) + "]");
  // A slot that is printing is evaluated when its print request ends.
  if (s.state != SlotState::Printing) setState(n, SlotState::Check);
  if (!dosModePossible(n)) s.settings.dosMode = false;
  s.pageSizeChanged = true;
  changed_ = true;
  observer_.slotChanged(n);
}

void SlotTable::setPaused(int n, bool paused) {
  if (valid(n)) slot(n).paused = paused;
  log_.debugLog(std::string(paused ? "Drucker angehalten" : "Drucker wieder freigegeben") + " [ND" +
                label(valid(n) ? n : 1) + "]");
  if (!valid(n)) {
    log_.log("Falsche Drucker-Nr. bei PauseClick (" + std::to_string(n) + ")");
    n = 1;
  }
  // A slot that is printing is evaluated when its print request ends; its
  // pause box changes now.
  if ((*this)[n].state != SlotState::Printing)
    setState(n, SlotState::Check);
  else
    observer_.slotChanged(n);
}

void SlotTable::updateSettings(int n, const SlotSettings& settings, int tray) {
  if (!valid(n)) return;
  Slot& s = slot(n);
  const std::int32_t height = s.settings.printHeight;
  const std::int32_t width = s.settings.printWidth;
  s.settings = settings;
  s.settings.printHeight = height;
  s.settings.printWidth = width;
  s.tray = tray;
  log_.debugLog("Eigenschaften geändert [ND" + label(n) + "]");
  changed_ = true;
  observer_.slotChanged(n);
}

int SlotTable::printerIndex(const std::string& name) const {
  for (std::size_t i = 0; i < printers_.size(); ++i)
    if (EqualsIgnoringCase(printers_[i], name)) return static_cast<int>(i);
  return -1;
}

void SlotTable::readPrintableSize(int n) {
  SlotSettings& s = slot(n).settings;
  s.printHeight = printer_.printableHeightMm() * 10;
  s.printWidth = printer_.printableWidthMm() * 10;
  if (s.printHeight > 2960) s.printHeight = 2860;
}

// An installed printer is made current, reset to its driver defaults and
// asked for its printable size.
void SlotTable::readPageSizeAtLoad(int n) {
  const Slot& s = (*this)[n];
  if (s.printer.empty() || s.printer == kNoPrinter) return;
  int index = printerIndex(s.printer);
  if (index < 0) return;  // special names and printers not installed keep their size
  printer_.selectPrinter(index);
  printer_.resetToDefaults();
  if (auto copies = printer_.copies()) log_.debugLog("Drucker " + std::to_string(n) + ": Kopien=" + std::to_string(*copies));
  readPrintableSize(n);
}

void SlotTable::updatePageSize(int n) {
  readPageSize(n);
  slot(n).pageSizeChanged = false;
}

void SlotTable::readPageSize(int n) {
  const Slot& s = (*this)[n];
  if (s.printer.empty() || s.printer == kNoPrinter) return;
  int index = printerIndex(s.printer);
  try {
    printer_.selectPrinter(index);
  } catch (const PrintError&) {
    // A slot whose output uses no printer (PDF, e-mail, raw port) still
    // prints without a default printer; it keeps its page size.
    if (index >= 0 || !UsesNoPrinter(s)) throw;
    log_.debugLog("Kein Standarddrucker, Seitengröße bleibt " + std::to_string(s.settings.printWidth) + "x" +
                  std::to_string(s.settings.printHeight) + " [ND" + label(n) + "]");
    return;
  }
  readPrintableSize(n);
}

int SlotTable::listJob(int n, const std::string& job) {
  std::vector<std::string>& jobs = slot(n).jobs;
  const auto pos = std::upper_bound(jobs.begin(), jobs.end(), job, LessIgnoringCase);
  const int index = static_cast<int>(pos - jobs.begin());
  jobs.insert(pos, job);
  observer_.jobListed(n, index);
  return index;
}

void SlotTable::removeJob(int n, const std::string& job) {
  std::vector<std::string>& jobs = slot(n).jobs;
  const auto it = std::find(jobs.begin(), jobs.end(), job);
  if (it == jobs.end()) return;
  const int index = static_cast<int>(it - jobs.begin());
  jobs.erase(it);
  observer_.jobRemoved(n, index);
}

bool SlotTable::setPortNote(int n, const std::string& note) {
  Slot& s = slot(n);
  if (s.portNote == note) return false;
  s.portNote = note;
  return true;
}

void SlotTable::setFolderNote(int n, const std::string& note) {
  Slot& s = slot(n);
  if (s.folderNote == note) return;
  s.folderNote = note;
  // Shown at once by a waiting slot; any other state shows it once it is
  // evaluated again (a slot printing by now is left as it is).
  if (s.state == SlotState::Waiting)
    setState(n, SlotState::Waiting);
  else
    observer_.slotChanged(n);
}

void SlotTable::setJobsWithoutPrinter(int n, std::uint64_t count) {
  Slot& s = slot(n);
  if (s.jobsWithoutPrinter == count) return;
  s.jobsWithoutPrinter = count;
  observer_.slotChanged(n);
}

void SlotTable::countOutput(int n, OutputKind kind) {
  SlotCounters& c = slot(n).counters;
  switch (kind) {
    case OutputKind::Printer: ++c.printer; break;
    case OutputKind::Pdf: ++c.pdf; break;
    case OutputKind::Mail: ++c.mail; break;
    case OutputKind::Port: ++c.port; break;
  }
}

void SlotTable::countError(int n) { ++slot(n).counters.errors; }

}  // namespace dkx
