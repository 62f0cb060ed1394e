#pragma once
// The print server: the eight printer slots, their configuration, the logs,
// the slot states, job discovery, the 500 ms scheduler and the print
// dispatch. One object for the whole run, driven from one thread.
//
// The windows show this model and call its handlers; they hold no server
// state of their own. The slot record keeps the values a window shows
// (printer name, job list, pause, status text and colours); the view hooks
// tell a window when to refresh.
//
// The outside world is reached through ports only: printing, the event
// pump, the clock and message boxes. The owner passes them in and keeps
// them alive longer than this object.
#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/Color.h"
#include "render/RenderHost.h"
#include "server/CommandLine.h"

namespace dkx {

class PrintService;
class EventPump;
class MessageBoxPort;

enum ND_StatusType : std::uint8_t { ndCheck, ndNotUsed, ndUnknown, ndPrinting, ndWaiting, ndError, ndStoped };

// An error of the file system the server reports as such (log file, folder).
class IoError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr const char* kNoPrinter = "Bitte Drucker auswählen";
inline constexpr const char* kPdfPrinter = "KORVAL PDF-Drucker";
inline constexpr const char* kMailPrinter = "KORVAL Email-Versand";
inline constexpr const char* kLegacyMailPrinter = "KORVAL PDF/Email-Versand";
inline constexpr const char* kBaseTitle = "KORVAL Drukkomat  -  Druckerübersicht  ";
inline constexpr int kDefaultPortTimeout = 30;  // seconds, key "Zeitlimit" of section "Ports"

// One printer slot. The window-side values (printer choice text and list,
// job list, pause box, status label) are kept here as plain values.
struct TNetzdrucker : SlotSettings {
  std::string Drucker = kNoPrinter;        // text of the printer choice: the slot's printer name
  std::vector<std::string> DruckerListe;   // items of the printer choice
  std::vector<std::string> DruJobs;        // job list, sorted ignoring case
  int DruJobsSelected = -1;                // selected entry of the job list, -1 none
  bool DruPause = false;                   // pause box ticked
  ND_StatusType Status = ndCheck;
  std::string StatusText = "Warte auf Druckjob";
  TColor StatusFont = clGreen;
  TColor StatusColor = clBtnFace;
  std::int32_t Fach = -1;                  // paper tray, -1 none
  bool PageSize_Changed = true;
  std::int32_t ErrCount = 0;
  std::string ErrMsg;                      // at most 30 characters

  // Size and modification time of each job candidate at the previous scan:
  // a file is listed only once it has stopped changing.
  struct Seen {
    std::uint64_t size;
    TDateTime modified;
  };
  std::map<std::string, Seen> LastSeen;
};

// What a slot has done since the start, for monitoring.
struct SlotCounters {
  std::uint64_t printer = 0;  // documents sent to a printer
  std::uint64_t pdf = 0;      // PDFs written by the PDF printer
  std::uint64_t mail = 0;     // e-mail PDFs written
  std::uint64_t port = 0;     // jobs sent to a port
  std::uint64_t errors = 0;   // print requests that left their job for another try
};

class TMainForm : public RenderHost {
 public:
  TMainForm(PrintService& printer, EventPump& pump, const Clock& clock, MessageBoxPort& messages);
  ~TMainForm() override;

  // --- start-up and end ---
  // The start-up sequence: program folder, job folder, output folders,
  // command line, start line, printer list, slots, timer. Throws IoError when
  // an output folder cannot be created; then nothing after that step has run.
  void FormCreate(const std::vector<std::string>& args);
  // Saves a changed configuration (errors propagate to the caller).
  void FormDestroy();
  void Delay(int ms) override;
  std::string EffDruNr(int DruNr) const override;

  // --- logs ---
  void Log(const std::string& text) override;
  void DruLog(const std::string& text) override;
  void DebLog(const std::string& text) override;

  // --- slots and configuration ---
  void Init_Drukkomat();
  void LoadConfig();
  void SaveConfig();
  void UpdatePageSize(int DruNr);
  std::string ConfigFile() const;
  std::string ConfigSection() const { return "Konfiguration-" + CfgName; }

  // --- slot states ---
  void SetStatus(int DruNr, ND_StatusType status);
  void SetErrMsg(int DruNr, const std::string& msg) override;
  bool DOSMode_moeglich(int DruNr) const;
  bool NameUsable(const std::string& name) const;
  // The printer choice of slot n changed to text (every keystroke counts).
  void coDruckerChange(int n, const std::string& text);
  // The pause box of slot n was clicked; checked is its new state.
  void DruPauseClick(int n, bool checked);

  // --- jobs ---
  void ScanDruJobs(int DruNr);
  void Del_DruJob(int Nr, int Item) override;
  // Deletes the job named Datei of slot Nr, wherever it stands in the list
  // by now; nothing when it is no longer listed.
  void Del_DruJobNamed(int Nr, const std::string& Datei);
  std::string FirstJob(int Nr) const override;

  // --- scheduler and dispatch ---
  void TaskTimerTimer();
  // When nothing is printing and the start-up delay is over: the next slot
  // in round-robin order with a waiting job gets its print request posted.
  // drain: called as a request ends; a slot whose last job stayed listed
  // (its output failed) waits for the next tick, so a lasting failure is
  // not retried at once, again and again. Returns whether one was posted.
  bool PostNextPrintRequest(bool drain = false);
  void CMPRINT(int DruNr);
  void StartDrucker(int DruNr);
  enum class PortResult { Sent, JobUnreadable, PortNotOpened };
  // Sends the job's bytes up to the first 0x1A to the port's device. The
  // device is never waited for with the event loop blocked: it is opened
  // without waiting (a FIFO without reader counts as a missing port), and a
  // port that takes no byte for PortTimeout seconds, or a program end, ends
  // the transfer with an IoError.
  PortResult PrintFile_DOS(int DruNr, const std::string& Datei, const std::string& Port);
  bool TaskTimerEnabled = false;
  // True while a print request is being handled: no tick starts another.
  bool Dispatching = false;

  // --- RenderHost ---
  const SlotSettings& Slot(int DruNr) const override;
  std::string AktVerz() const override { return AktVerz_; }
  std::string DatenVerz() const override { return DatenVerz_; }
  bool ProgEnde() const override { return ProgEnde_; }
  void ProcessMessages() override;
  void ShowMainWindow() override;
  std::string PortDevice(const std::string& port) const override;
  const Clock& clock() const override { return clock_; }
  MessageBoxPort& messages() override { return messages_; }

  // --- fields ---
  std::string AktVerz_;
  std::string DatenVerz_;
  std::string CfgName = "1";
  bool Debug = false;
  bool DruDebug = false;
  bool LogTime = false;
  int ErsteDruNr = 1;
  int LastCheckedPrinter = 1;
  int WaitingTime = 25;
  bool CFG_Changed = false;
  bool ProgEnde_ = false;
  std::string AktFileName;
  std::string Caption = "KORVAL Drukkomat  -  Druckerübersicht";
  std::array<TNetzdrucker, 9> ND;  // 1..8; element 0 unused
  std::vector<std::string> Printers;          // installed printers, taken once per run
  std::map<std::string, std::string> Ports;   // "LPT1" -> device path
  // Keys "Support" and "Homepage" of the configuration section: the support
  // line error messages show and the address the about window links to;
  // empty (the default) shows neither.
  std::string SupportLine;
  std::string HomePage;
  int PortTimeout = kDefaultPortTimeout;      // seconds without progress on a port
  std::array<SlotCounters, 9> Counters{};     // 1..8
  TDateTime LastTick = 0;                     // time of the last timer tick, 0 before the first

  // --- hooks for the windows (may stay empty headless) ---
  std::function<void(int)> onSlotChanged;      // slot n's values changed
  std::function<void()> onCaptionChanged;
  std::function<void()> onShowMainWindow;
  // Each line of KOR_DKX.LOG (date, time and text, without the line end)
  // once it was written to the file; not called when the write failed.
  std::function<void(const std::string& line)> onLogLine;
  // --- the renderers of the output paths ---
  // Bound to the real renderers by the constructor; tests may replace them.
  // printJob draws a job onto the begun printer document and returns
  // whether anything was drawn since the last page change (Text_gedruckt).
  std::function<bool(int DruNr, const std::string& Datei)> printJob;
  // saveToPdf renders a job into a PDF and returns whether the job is done
  // with (written, or never renderable); false keeps it for another try.
  std::function<bool(int DruNr, const std::string& Datei, const std::string& PdfName)> saveToPdf;
  // Base name of the e-mail PDF from the job's side file, empty = nothing now.
  std::function<std::string(int DruNr, const std::string& Datei)> copyTxtFile;
  // Removes the side file of a delivered e-mail job.
  std::function<void(const std::string& Datei)> deleteSideFile;
  // Gives back a mail name whose PDF could not be written (its text copy,
  // which claims a counted name, is removed).
  std::function<void(const std::string& base)> releaseMailName;

  PrintService& printer() { return printer_; }
  EventPump& pump() { return pump_; }

 private:
  void writeLogLine(const std::string& fileName, std::string text, bool cut);
  bool InTick_ = false;  // a timer tick is running
  std::array<bool, 9> RetryAtTick_{};  // slot's last job stayed: next try from a tick
  // Error lines of a handler that must finish whatever the log does: a line
  // that cannot be written is dropped.
  void LogIfPossible(std::initializer_list<std::string> lines) noexcept;
  void notifySlot(int n);

  PrintService& printer_;
  EventPump& pump_;
  const Clock& clock_;
  MessageBoxPort& messages_;
};

}  // namespace dkx
