#pragma once
// The eight printer slots: their printers and settings (loaded from and
// saved to the configuration file through one table of keys), their
// states and status texts, the printer list they choose from and their
// printable page sizes. Slots are numbered 1..8; the host numbers them from
// the command line's D= on (label()).
//
// The table is the only writer of its slots: the job folder, the output
// paths and the scheduler change a slot through the operations below, each
// of which tells the observer what it shows. Everyone else gets const Slot&.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "server/Slot.h"

namespace dkx {

class EventPump;
class IniFile;
class PrintService;
class ServerLog;
class ServerObserver;

class SlotTable {
 public:
  static constexpr int kCount = 8;

  SlotTable(PrintService& printer, ServerLog& log, EventPump& pump, ServerObserver& observer);

  // Slot n, 1..8 (std::out_of_range otherwise).
  const Slot& operator[](int n) const;
  static bool valid(int n) { return n >= 1 && n <= kCount; }

  void setFirstNumber(int number) { firstNumber_ = number; }
  int firstNumber() const { return firstNumber_; }
  // The number the host uses for slot n, as text.
  std::string label(int n) const { return std::to_string(n + firstNumber_ - 1); }

  // The printers of this computer, taken once per run.
  const std::vector<std::string>& printers() const { return printers_; }
  void takePrinters();

  // Sets every slot up: printer choices, default page size, no error.
  void reset();
  // Loads the slot keys of section from ini and evaluates every slot;
  // save() writes them back to configFile.
  void load(const IniFile& ini, const std::string& configFile, const std::string& section);
  // Writes the slot keys of all slots at once. Throws when the file cannot
  // be written; then changed() stays set.
  void save();
  // Settings changed since the last load or save.
  bool changed() const { return changed_; }

  // Sets slot n's state; Check evaluates it from printer, pause and error.
  void setState(int n, SlotState state);
  // Shows msg (cut to 30 characters) as the slot's error for 30 ticks.
  void showError(int n, const std::string& msg);
  // One tick of the error display: an error whose time is up is cleared.
  void countDownErrors();

  // Commands of the overview window and the web page.
  void choosePrinter(int n, const std::string& name);
  void setPaused(int n, bool paused);
  // Takes the settings the properties dialog edits (not the page size) and
  // the paper tray.
  void updateSettings(int n, const SlotSettings& settings, int tray);

  // Whether name is one a slot can print to.
  bool nameUsable(const std::string& name) const;
  // Whether the slot's printer name allows DOS mode (names a port).
  bool dosModePossible(int n) const { return !LptPortInName((*this)[n].printer).empty(); }
  // Reads the printable page size of slot n's printer before its next job
  // and marks it read (Slot::pageSizeChanged); a failure leaves it unread.
  void updatePageSize(int n);

  // The job list, followed entry by entry (jobListed, jobRemoved).
  // Lists job at its place in slot n's list, sorted ignoring case; returns
  // its index.
  int listJob(int n, const std::string& job);
  // Takes job out of slot n's list; nothing when it is not listed.
  void removeJob(int n, const std::string& job);

  // Why a port job waits for its printer ("LPT3: Papierende"), empty when
  // it does not; shown once the slot is evaluated. Returns whether the note
  // changed.
  bool setPortNote(int n, const std::string& note);
  // What keeps the slot's jobs in the folder from being taken, empty when
  // nothing does; a waiting slot shows it at once.
  void setFolderNote(int n, const std::string& note);
  // The number of job files waiting while no usable printer is chosen.
  void setJobsWithoutPrinter(int n, std::uint64_t count);
  // Counts an output of slot n of that kind, and a print request that left
  // its job for another try.
  void countOutput(int n, OutputKind kind);
  void countError(int n);

 private:
  void loadSlot(int n, const IniFile& ini, const std::string& section);
  Slot& slot(int n) { return const_cast<Slot&>(static_cast<const SlotTable&>(*this)[n]); }
  // updatePageSize without marking the size read.
  void readPageSize(int n);
  void readPrintableSize(int n);
  void readPageSizeAtLoad(int n);
  int printerIndex(const std::string& name) const;

  PrintService& printer_;
  ServerLog& log_;
  EventPump& pump_;
  ServerObserver& observer_;
  std::array<Slot, kCount> slots_;
  std::vector<std::string> printers_;
  std::string configFile_;
  std::string section_;
  int firstNumber_ = 1;
  bool changed_ = false;
};

}  // namespace dkx
