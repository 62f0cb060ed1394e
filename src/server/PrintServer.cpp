#include "server/PrintServer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "platform/EventPump.h"
#include "platform/FileSystem.h"
#include "platform/IniFile.h"
#include "platform/InstanceLock.h"
#include "platform/LogFile.h"
#include "platform/OutputFile.h"
#include "platform/PortDevice.h"
#include "platform/PrintService.h"
#include "platform/TextCodec.h"
#include "platform/Wait.h"
#include "server/CommandLine.h"
#include "server/Dispatcher.h"
#include "server/InstanceTaken.h"
#include "server/JobFolder.h"
#include "server/JobRenderers.h"
#include "server/MailOutput.h"
#include "server/PdfOutput.h"
#include "server/PortOutput.h"
#include "server/PrinterOutput.h"
#include "server/Scheduler.h"
#include "server/ServerLog.h"
#include "server/SlotTable.h"
#include "server/TransferMarks.h"

namespace dkx {

namespace {

std::string ComputerName() {
  char buf[256] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) return {};
  std::string name = buf;
  if (name.size() > 15) name.resize(15);
  return name;
}

template <class T>
T& OwnUnlessGiven(T* given, std::unique_ptr<T>& own, std::unique_ptr<T> (*make)()) {
  if (given) return *given;
  own = make();
  return *own;
}

}  // namespace

PrintServer::PrintServer(PrintService& printer, EventPump& pump, const Clock& clock, MessageBoxPort& messages,
                         Adapters adapters)
    : printer_(printer), pump_(pump), clock_(clock), messages_(messages) {
  LogFile& logFile = OwnUnlessGiven(adapters.logFile, ownLogFile_, &MakePosixLogFile);
  PortDevice& portDevice = OwnUnlessGiven(adapters.portDevice, ownPortDevice_, &MakePosixPortDevice);
  if (!adapters.renderer) ownRenderer_ = std::make_unique<JobRenderers>(renderEnv(&pump_), printer_);
  JobRenderer& renderer = adapters.renderer ? *adapters.renderer : *ownRenderer_;

  log_ = std::make_unique<ServerLog>(logFile, pump_, clock_, observers_);
  slots_ = std::make_unique<SlotTable>(printer_, *log_, pump_, observers_);
  marks_ = std::make_unique<TransferMarks>(folder_, *log_, clock_);
  jobs_ = std::make_unique<JobFolder>(folder_, settings_, *slots_, *marks_, *log_, pump_, clock_, printer_,
                                      messages_);
  printerOutput_ = std::make_unique<PrinterOutput>(printer_, renderer, *slots_, *log_, stopRequested_);
  pdfOutput_ = std::make_unique<PdfOutput>(renderer, *slots_);
  mailOutput_ = std::make_unique<MailOutput>(renderer, *slots_);
  portOutput_ = std::make_unique<PortOutput>(folder_, settings_, portDevice, *marks_, *slots_, *log_, pump_, clock_,
                                             stopRequested_);
  dispatcher_ = std::make_unique<Dispatcher>(
      Dispatcher::Paths{*printerOutput_, *pdfOutput_, *mailOutput_, *portOutput_}, *slots_, *jobs_, *log_, messages_);
  scheduler_ = std::make_unique<Scheduler>(*slots_, *jobs_, *dispatcher_, *log_, printer_, pump_, clock_, observers_,
                                           stopRequested_);
}

PrintServer::~PrintServer() = default;

void PrintServer::start(const std::vector<std::string>& args) {
  // Program folder and job folder.
  folder_ = ProgramFolder::Current();
  const CommandLineOptions o = ParseCommandLine(args);

  // One server per program folder and configuration name: a second one ends
  // here, before it touches a folder, a job or the configuration.
  instanceLock_ = std::make_unique<InstanceLock>();
  switch (instanceLock_->acquire(folder_.root(), o.instance)) {
    case InstanceLock::Result::Acquired:
      break;
    case InstanceLock::Result::Taken: {
      const long pid = instanceLock_->holderPid();
      const std::string text = "Kor_DKX: nicht gestartet, der Server mit K=" + o.instance + " läuft bereits in " +
                               folder_.root() + (pid > 0 ? " (Prozess " + std::to_string(pid) + ")" : std::string());
      log_->setFolder(o.hasJobFolder ? folder_.withJobs(o.jobFolder) : folder_);
      log_->logIfPossible({text});
      throw InstanceTaken(text);
    }
    case InstanceLock::Result::Failed:
      throw IoError("Sperrdatei nicht verwendbar: " + instanceLock_->error());
  }

  // Output folders.
  for (const std::string& dir : {folder_.mailSend(), folder_.mailSig(), folder_.pdfs()}) {
    if (DirectoryExists(dir)) continue;
    if (::mkdir(dir.c_str(), 0777) != 0) {
      int e = errno;
      // A second instance starting in the same folder may have created it
      // since the look above.
      if (e == EEXIST && DirectoryExists(dir)) continue;
      throw IoError("Ordner " + dir + " kann nicht angelegt werden: " + std::strerror(e));
    }
  }
  removeStaleTemporaries();

  // Command line.
  log_->setJobLog(o.jobLog);
  instance_ = o.instance;
  slots_->setFirstNumber(o.firstSlotNumber);
  if (o.hasJobFolder) folder_ = folder_.withJobs(o.jobFolder);
  log_->setFolder(folder_);
  log_->setDebug(o.debug);

  // Start line.
  log_->log(CutUtf8Chars("Kor_DKX: gestartet " + FormatDateTime("dd.mm.yyyy  hh:nn:ss", clock_.now()) +
                             (o.debug ? " (DebugMode) auf " : " auf ") + ComputerName() + ", " + folder_.root() +
                             ", K=" + instance_,
                         255));
  startLogged_ = true;

  // The port transfers a stopped or killed run left: their devices are
  // held again. Marks of jobs deleted from outside go, at start and hourly,
  // and so do temporaries that a writer left behind while the server ran
  // (another instance killed, a folder given back by a share).
  std::vector<std::string> extensions;
  for (int n = 1; n <= SlotTable::kCount; ++n) extensions.push_back(slots_->label(n));
  marks_->start(extensions);
  scheduler_->setUpkeep(
      [this] {
        removeStaleTemporaries();
        marks_->removeStale();
      },
      1.0 / 24);

  // Installed printers, slots, ticks.
  slots_->takePrinters();
  loadConfiguration();
  scheduler_->start();
}

void PrintServer::removeStaleTemporaries() {
  // Output left half-written under a temporary name by a killed run (the
  // program folder holds those of KOR_DKX.INI and of uploaded graphics).
  for (const std::string& dir : {folder_.mailSend(), folder_.mailSig(), folder_.pdfs(), folder_.root()})
    RemoveStaleOutputTemps(dir);
}

void PrintServer::loadConfiguration() { loadConfiguration(IniFile(folder_.config())); }

void PrintServer::loadConfiguration(const IniFile& ini) {
  log_->debugLog("Init Drukkomat");
  slots_->reset();
  const std::string section = configSection();
  log_->debugLog("Lade " + section);
  slots_->load(ini, folder_.config(), section);
  settings_ = ServerSettings::Read(ini, section);
}

std::string PrintServer::whyNotReloadable(const IniFile& ini) const {
  switch (ini.readState()) {
    case IniFile::ReadState::Missing:
      return "fehlt";
    case IniFile::ReadState::Unreadable:
      return DirectoryExists(ini.path()) ? "ist ein Ordner" : "nicht lesbar (" + ini.readError() + ")";
    case IniFile::ReadState::Read:
      break;
  }
  if (!ini.hasSection(configSection())) return "hat keinen Abschnitt [" + configSection() + "]";
  return {};
}

bool PrintServer::reload() { return reload(IniFile(folder_.config())); }

bool PrintServer::reload(const IniFile& ini, bool held) {
  // The defaults of a missing file are for the start: a file gone, emptied,
  // overwritten or made a folder while the server runs must not leave every
  // slot without its printer.
  if (const std::string why = whyNotReloadable(ini); !why.empty()) {
    log_->logIfPossible({"Konfiguration nicht neu gelesen: " + ini.path() + " " + why + ", die laufende bleibt"});
    return false;
  }
  if (slots_->changed()) log_->logIfPossible({"Nicht gespeicherte Einstellungen verworfen: " + folder_.config()});
  // The pause is no setting of the file: a paused slot stays paused.
  std::array<bool, SlotTable::kCount + 1> paused{};
  for (int n = 1; n <= SlotTable::kCount; ++n) paused[static_cast<std::size_t>(n)] = (*slots_)[n].paused;
  slots_->takePrinters();
  loadConfiguration(ini);
  for (int n = 1; n <= SlotTable::kCount; ++n)
    if (paused[static_cast<std::size_t>(n)]) slots_->setPaused(n, true);
  log_->log("Konfiguration neu gelesen: " + folder_.config() + " [" + configSection() + "]" +
            (held ? " (aufgeschoben, bis der Server frei war)" : ""));
  return true;
}

bool PrintServer::saveSettings() {
  if (!slots_->changed()) return true;
  try {
    slots_->save();
    return true;
  } catch (const std::exception& ex) {
    // The change stays pending: the next print request and the program end
    // try again.
    log_->logIfPossible({std::string("Einstellungen nicht gespeichert: ") + ex.what()});
    return false;
  }
}

void PrintServer::stop() {
  scheduler_->stop();
  stopRequested_ = true;
  WaitWithEvents(pump_, clock_, 500);
  try {
    if (slots_->changed()) slots_->save();
  } catch (const std::exception& ex) {
    log_->logIfPossible({std::string("Einstellungen nicht gespeichert: ") + ex.what()});
    logEnd();
    throw;
  }
  logEnd();
}

void PrintServer::logEnd() {
  // The last line of a run that wrote its start line; a server that gave
  // way to another has said why it ended already.
  if (!startLogged_ || endLogged_ || instanceLost_) return;
  endLogged_ = true;
  log_->logIfPossible({"Kor_DKX: beendet"});
}

bool PrintServer::ticking() const { return scheduler_->enabled(); }

bool PrintServer::working() const { return scheduler_->working(); }

void PrintServer::tick() {
  checkInstanceLock();
  if (instanceLost_) return;
  scheduler_->tick();
}

void PrintServer::checkInstanceLock() {
  // A second server can start once the lock file is removed, but it prints
  // only after its start-up delay: a check every two seconds finds out long
  // before that.
  if (!instanceLock_ || instanceLost_ || ++ticksSinceLockCheck_ < kLockCheckTicks) return;
  ticksSinceLockCheck_ = 0;
  const std::string& path = instanceLock_->path();
  switch (instanceLock_->check()) {
    case InstanceLock::Check::Held:
      return;
    case InstanceLock::Check::Retaken:
      lockProblemLogged_ = false;
      log_->logIfPossible({"Sperrdatei " + path + " war entfernt oder ersetzt und ist wieder gesperrt"});
      return;
    case InstanceLock::Check::Lost: {
      // Two servers would print the same jobs. This one goes: the other's
      // lock is the one a third start meets, and it prints only once its
      // start-up delay is over, long after this look.
      instanceLost_ = true;
      scheduler_->stop();
      const long pid = instanceLock_->holderPid();
      log_->logIfPossible({"Kor_DKX: beendet, die Sperrdatei " + path + " hält ein anderer Server mit K=" + instance_ +
                           (pid > 0 ? " (Prozess " + std::to_string(pid) + ")" : std::string())});
      return;
    }
    case InstanceLock::Check::Failed:
      if (lockProblemLogged_) return;
      lockProblemLogged_ = true;
      log_->logIfPossible({"Sperrdatei nicht wieder anlegbar: " + instanceLock_->error()});
      return;
  }
}

void PrintServer::runOutsideWork(std::function<void()> fn, Scheduler::Outside when) {
  scheduler_->runOutsideWork(std::move(fn), when);
}

void PrintServer::setPaused(int slot, bool paused) { slots_->setPaused(slot, paused); }

bool PrintServer::choosePrinter(int slot, const std::string& name) {
  slots_->choosePrinter(slot, name);
  return saveSettings();
}

void PrintServer::deleteJob(int slot, int index) { jobs_->deleteJob(slot, index); }

void PrintServer::deleteJobNamed(int slot, const std::string& name) { jobs_->deleteJobNamed(slot, name); }

bool PrintServer::updateSlotSettings(int slot, const SlotSettings& settings, int tray) {
  slots_->updateSettings(slot, settings, tray);
  return saveSettings();
}

void PrintServer::log(const std::string& text) { log_->log(text); }

void PrintServer::debugLog(const std::string& text) { log_->debugLog(text); }

void PrintServer::jobLog(const std::string& text) { log_->jobLog(text); }

const Slot& PrintServer::slot(int n) const { return (*slots_)[n]; }

std::string PrintServer::slotLabel(int n) const { return slots_->label(n < 0 ? -n : n); }

int PrintServer::firstSlotNumber() const { return slots_->firstNumber(); }

bool PrintServer::dosModePossible(int n) const { return slots_->dosModePossible(n); }

const std::vector<std::string>& PrintServer::printers() const { return slots_->printers(); }

const std::string& PrintServer::caption() const { return scheduler_->caption(); }

TDateTime PrintServer::lastTick() const { return scheduler_->lastTick(); }

bool PrintServer::printing() const { return printer_.printing(); }

const SlotSettings& PrintServer::settings(int slot) const {
  int n = slot < 0 ? -slot : slot;
  if (!SlotTable::valid(n)) n = 1;
  return (*slots_)[n].settings;
}

void PrintServer::slotError(int slot, const std::string& msg) { slots_->showError(slot, msg); }

std::string PrintServer::firstJob(int slot) const { return jobs_->firstJob(slot); }

void PrintServer::deleteFirstJob(int slot) { jobs_->deleteJob(slot, 0); }

}  // namespace dkx
