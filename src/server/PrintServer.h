#pragma once
// The print server: starts and stops the run and owns its parts.
//
//   PrintServer ── SlotTable   the eight slots: settings, states, page sizes
//               ├─ JobFolder   scan, list, delete jobs
//               ├─ TransferMarks  port offsets and device holds
//               ├─ Scheduler   tick, title, round robin, drain
//               ├─ Dispatcher  one output path per kind: PrinterOutput,
//               │              PdfOutput, MailOutput, PortOutput
//               └─ ServerLog   KOR_DKX.LOG and Drucken.LOG
//
// The windows, the web page and the program see the server only through
// this class: commands (pause, choose a printer, delete a job, change a
// slot's settings, stop) and a read-only view of the slots with change
// notifications (ServerObserver). Window and page use the same commands, so
// they never disagree. One object for the whole run, on one thread.
//
// The outside world is reached through ports: printing, the event pump, the
// clock, message boxes, log files, the raw port devices and the renderers.
// The owner passes them in and keeps them alive longer than this object.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/ProgramFolder.h"
#include "render/RenderContext.h"
#include "server/IoError.h"
#include "server/Scheduler.h"
#include "server/ServerObserver.h"
#include "server/ServerSettings.h"
#include "server/Slot.h"

namespace dkx {

class Dispatcher;
class EventPump;
class IniFile;
class InstanceLock;
class JobFolder;
class JobRenderer;
class LogFile;
class MailOutput;
class MessageBoxPort;
class PdfOutput;
class PortDevice;
class PortOutput;
class PrinterOutput;
class PrintService;
class ServerLog;
class SlotTable;
class TransferMarks;

class PrintServer : private RenderContext, private RenderEvents {
 public:
  // Ports the server makes itself unless given (null): POSIX log files and
  // port devices, and the real renderers.
  struct Adapters {
    LogFile* logFile;
    PortDevice* portDevice;
    JobRenderer* renderer;
  };

  PrintServer(PrintService& printer, EventPump& pump, const Clock& clock, MessageBoxPort& messages,
              Adapters adapters = {});
  ~PrintServer() override;
  PrintServer(const PrintServer&) = delete;
  PrintServer& operator=(const PrintServer&) = delete;

  // --- start and end ---
  // The start-up: program folder, output folders, command line, start line,
  // printer list, slots, ticks. Throws IoError when an output folder cannot
  // be created; then nothing after that step has run.
  void start(const std::vector<std::string>& args);
  // The program end: no more ticks, the output under way is cut short, events
  // run for half a second, then changed settings are saved (errors propagate)
  // and "Kor_DKX: beendet" ends the log of a run that started.
  void stop();
  bool stopRequested() const override { return stopRequested_; }
  // Reads the configuration file again: the printer list, every slot's
  // printer and settings, the server settings. Jobs, pauses and counters stay.
  // A file that is missing or unreadable, or holds no section of this
  // instance, is not taken: the running configuration stays, a line says
  // why, and the result is false. Call it outside work (runOutsideWork), so
  // a job under way ends first. ini: the file as read once for everything
  // else reread from it (the web page's settings).
  // held: the reload waited for the start, a tick or a print request; its
  // line says so.
  bool reload();
  bool reload(const IniFile& ini, bool held = false);
  // The 500 ms tick; nothing once stopped or before the start. Every few
  // ticks it checks that the lock file is still the one locked.
  bool ticking() const;
  void tick();
  // Another server holds the lock file now (it was removed or replaced and
  // made anew by that server): this one ticks no more, and its program ends.
  bool instanceLost() const { return instanceLost_; }
  // A tick or print request is under way: what runOutsideWork is given now
  // waits for its end.
  bool working() const;
  // Runs fn now, or once the tick or print request under way has ended
  // (see Scheduler::runOutsideWork): for the commands of the windows and the
  // page, and what waits for the user.
  void runOutsideWork(std::function<void()> fn, Scheduler::Outside when = Scheduler::Outside::BeforeNextRequest);

  // --- commands (windows and web page) ---
  void setPaused(int slot, bool paused);
  // Choosing a printer and changing a slot's settings save the configuration
  // at once; false when that failed (logged; the change is in effect and
  // stays pending, so the next print request and the end try again).
  bool choosePrinter(int slot, const std::string& name);
  // Deletes entry index of the slot's job list with its file (the first
  // entry waits for a print document that is open).
  void deleteJob(int slot, int index);
  // Deletes the job of that name, wherever it stands in the list by now.
  void deleteJobNamed(int slot, const std::string& name);
  // The properties dialog's settings and paper tray.
  bool updateSlotSettings(int slot, const SlotSettings& settings, int tray);
  // A line of KOR_DKX.LOG from the program or a front end.
  void log(const std::string& text) override;
  void debugLog(const std::string& text) override;

  // --- view ---
  const Slot& slot(int n) const;
  std::string slotLabel(int n) const override;
  int firstSlotNumber() const;
  bool dosModePossible(int n) const;
  const std::vector<std::string>& printers() const;
  const std::string& caption() const;
  TDateTime lastTick() const;  // 0 before the first tick
  bool printing() const;       // a print document is open
  const std::string& instanceName() const { return instance_; }  // K=
  std::string configSection() const { return "Konfiguration-" + instance_; }
  const ProgramFolder& folder() const override { return folder_; }
  const ServerSettings& serverSettings() const { return settings_; }
  const Clock& clock() const override { return clock_; }
  MessageBoxPort& messages() const override { return messages_; }
  // The print service, for what a dialog asks of a printer (its trays).
  PrintService& printService() const { return printer_; }

  void addObserver(ServerObserver* observer) { observers_.add(observer); }
  void removeObserver(ServerObserver* observer) { observers_.remove(observer); }

  // What a renderer outside the dispatch (a preview) needs; pump null: no
  // events run while it renders.
  RenderEnv renderEnv(EventPump* pump) { return RenderEnv{*this, *this, pump}; }

 protected:
  // The parts, for tests that drive one of them.
  SlotTable& slotTable() { return *slots_; }
  JobFolder& jobFolder() { return *jobs_; }
  Scheduler& scheduler() { return *scheduler_; }
  PortOutput& portOutput() { return *portOutput_; }
  ServerLog& serverLog() { return *log_; }
  // Reads the configuration: slot keys and server settings.
  void loadConfiguration();
  void loadConfiguration(const IniFile& ini);
  // Writes changed slot settings now; false (logged) when that failed.
  bool saveSettings();

 private:
  // Why ini cannot be taken by a reload, in the words of the log line;
  // empty when it can.
  std::string whyNotReloadable(const IniFile& ini) const;

  // Removes the temporaries of outputs that no running writer holds, in the
  // output folders and the program folder.
  void removeStaleTemporaries();
  // RenderContext and RenderEvents for the renderers.
  const SlotSettings& settings(int slot) const override;
  void jobLog(const std::string& text) override;
  void slotError(int slot, const std::string& msg) override;
  void showOverview() override { observers_.showOverview(); }
  std::string firstJob(int slot) const override;
  void deleteFirstJob(int slot) override;

  PrintService& printer_;
  EventPump& pump_;
  const Clock& clock_;
  MessageBoxPort& messages_;
  ObserverList observers_;
  ProgramFolder folder_;
  ServerSettings settings_;
  std::string instance_ = "1";
  bool stopRequested_ = false;

  static constexpr int kLockCheckTicks = 4;
  void checkInstanceLock();
  void logEnd();

  std::unique_ptr<InstanceLock> instanceLock_;  // held from start to destruction
  int ticksSinceLockCheck_ = 0;
  bool instanceLost_ = false;
  // The start line is written; the end line "Kor_DKX: beendet" too.
  bool startLogged_ = false;
  bool endLogged_ = false;
  bool lockProblemLogged_ = false;
  std::unique_ptr<LogFile> ownLogFile_;
  std::unique_ptr<PortDevice> ownPortDevice_;
  std::unique_ptr<JobRenderer> ownRenderer_;
  std::unique_ptr<ServerLog> log_;
  std::unique_ptr<SlotTable> slots_;
  std::unique_ptr<TransferMarks> marks_;
  std::unique_ptr<JobFolder> jobs_;
  std::unique_ptr<PrinterOutput> printerOutput_;
  std::unique_ptr<PdfOutput> pdfOutput_;
  std::unique_ptr<MailOutput> mailOutput_;
  std::unique_ptr<PortOutput> portOutput_;
  std::unique_ptr<Dispatcher> dispatcher_;
  std::unique_ptr<Scheduler> scheduler_;
};

}  // namespace dkx
