/*
 * Sets up the print server and supplies the small services its other code leans on: waiting, slot
 * lookup, port names and window hooks. The constructor binds the render hooks, then FormCreate
 * must run before jobs are handled, since it fixes the folders and options that logging and
 * scanning read. FormDestroy is a separate call at the end; the destructor does not save the
 * configuration.
 */
#include "server/DKX_MainForm.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/EventPump.h"
#include "platform/FileSystem.h"
#include "platform/OutputFile.h"
#include "platform/PrintService.h"
#include "platform/TextCodec.h"
#include "render/CanvasRender.h"
#include "render/MailDelivery.h"
#include "render/PdfRender.h"

namespace dkx {

namespace {

// The buffer starts zeroed and its last byte is withheld from the call, so even a truncated name
// ends in a null. A failure yields an empty name and the start line is still written.
std::string ComputerName() {
  char buf[256] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) return {};
  std::string name = buf;
  if (name.size() > 15) name.resize(15);
  return name;
}

}  // namespace

// Each hook captures this, so it is valid only while the object stays at its address.
TMainForm::TMainForm(PrintService& printer, EventPump& pump, const Clock& clock, MessageBoxPort& messages)
    : printer_(printer), pump_(pump), clock_(clock), messages_(messages) {
  printJob = [this](int DruNr, const std::string& Datei) {
    return PrintFile(*this, printer_.canvas(), DruNr, Datei, &printer_).Text_gedruckt;
  };
  saveToPdf = [this](int DruNr, const std::string& Datei, const std::string& PdfName) {
    return SaveToPDF(*this, DruNr, Datei, PdfName).jobDone();
  };
  copyTxtFile = [this](int DruNr, const std::string& Datei) { return CopyTxtFile(*this, DruNr, Datei); };
  deleteSideFile = [this](const std::string& Datei) { DeleteSideFile(*this, Datei); };
  releaseMailName = [this](const std::string& base) { ReleaseMailName(*this, base); };
}

TMainForm::~TMainForm() = default;

void TMainForm::FormCreate(const std::vector<std::string>& args) {
  // 1-2: program folder and job folder.
  AktVerz_ = CurrentDirectory();
  // In the root folder this leaves an empty string, so appending "/DruJobs" still gives a valid
  // absolute path.
  if (!AktVerz_.empty() && AktVerz_.back() == '/') AktVerz_.pop_back();
  DatenVerz_ = AktVerz_ + "/" + "DruJobs";

  // 3: output folders.
  for (const char* sub : {"/MailSend", "/MailSig", "/PDFs"}) {
    std::string dir = AktVerz_ + sub;
    if (DirectoryExists(dir)) continue;
    if (::mkdir(dir.c_str(), 0777) != 0) {
      // Kept at once, because the folder check below may overwrite errno.
      int e = errno;
      // A second instance starting in the same folder may have created it
      // since the look above.
      if (e == EEXIST && DirectoryExists(dir)) continue;
      throw IoError("Ordner " + dir + " kann nicht angelegt werden: " + std::strerror(e));
    }
  }
  // Output a killed run left half-written under a temporary name.
  for (const char* sub : {"/MailSend", "/MailSig", "/PDFs"}) RemoveStaleOutputTemps(AktVerz_ + sub);

  // 4-11: command line.
  CommandLineOptions o = ParseCommandLine(args);
  LogTime = false;
  DruDebug = o.DruDebug;
  CfgName = o.CfgName;
  ErsteDruNr = o.ErsteDruNr;
  if (o.hasJobFolder) DatenVerz_ = o.DatenVerz;
  LogTime = o.LogTime;
  Debug = o.Debug;

  // 12: start line.
  Log(CutUtf8Chars("Kor_DKX: gestartet " + FormatDateTime("dd.mm.yyyy  hh:nn:ss", clock_.now()) +
                   (Debug ? " (DebugMode) auf " : " auf ") + ComputerName() + ", " + AktVerz_ + ", K=" + CfgName,
               255));

  // 13: installed printers.
  Printers = printer_.printers();
  for (std::size_t p = 0; p < Printers.size(); ++p) DebLog("Druckerliste Pos=" + std::to_string(p) + ": " + Printers[p]);

  // 14: slots.
  Init_Drukkomat();

  // 15: scheduler.
  LastCheckedPrinter = 1;
  WaitingTime = 25;
  // Switched on last: if an earlier step throws, the flag keeps its initial false.
  TaskTimerEnabled = true;
}

void TMainForm::FormDestroy() {
  if (CFG_Changed) SaveConfig();
}

// The factor turns milliseconds into days: 20 ms becomes 2.3e-7 days, about 19.9 ms. Events are
// pumped at least once, even for 0, so handlers may change job lists before this returns.
void TMainForm::Delay(int ms) {
  TDateTime start = clock_.now();
  TDateTime until = start + ms * 1.15e-8;
  do {
    pump_.processMessages();
  } while (clock_.now() <= until);
}

// With ErsteDruNr 9, slot 3 gives 3 + 9 - 1 = "11", the file extension ScanDruJobs looks for.
std::string TMainForm::EffDruNr(int DruNr) const { return std::to_string(DruNr + ErsteDruNr - 1); }

// A negative number means the same slot as its positive; anything outside 1 to 8 falls back to
// slot 1, so the unused element 0 is never returned.
const SlotSettings& TMainForm::Slot(int DruNr) const {
  int n = DruNr < 0 ? -DruNr : DruNr;
  if (n < 1 || n > 8) n = 1;
  return ND[n];
}

void TMainForm::ProcessMessages() { pump_.processMessages(); }

void TMainForm::ShowMainWindow() {
  if (onShowMainWindow) onShowMainWindow();
}

// A configured entry wins, and is found only if its key is in upper case. Otherwise "LPT1" becomes
// "/dev/lp0", as device numbers start at 0; names that don't fit are returned unchanged.
std::string TMainForm::PortDevice(const std::string& port) const {
  auto it = Ports.find(UpperAscii(port));
  if (it != Ports.end()) return it->second;
  if (port.size() == 4 && port[3] >= '1' && port[3] <= '9') return "/dev/lp" + std::to_string(port[3] - '1');
  return port;
}

void TMainForm::notifySlot(int n) {
  // Calling an empty std::function would throw, hence the test for headless runs.
  if (onSlotChanged) onSlotChanged(n);
}

}  // namespace dkx
