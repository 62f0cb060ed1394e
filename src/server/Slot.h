#pragma once
// One printer slot ("Netzdrucker n"): its printer, settings, job list and
// state, as the overview window and the web page show it. The slot table
// owns the eight slots; everything outside the core reads them only.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/Color.h"
#include "render/SlotSettings.h"

namespace dkx {

enum class SlotState : std::uint8_t {
  Check,     // to be evaluated (never shown)
  NotUsed,   // no printer chosen
  Unknown,   // the chosen name is no printer of this computer
  Printing,  // a print request for the slot is under way
  Waiting,   // ready for the next job
  Error,     // shows its error message until the countdown ends
  Paused,
};

inline constexpr const char* kNoPrinter = "Bitte Drucker auswählen";
inline constexpr const char* kPdfPrinter = "KORVAL PDF-Drucker";
inline constexpr const char* kMailPrinter = "KORVAL Email-Versand";
inline constexpr const char* kLegacyMailPrinter = "KORVAL PDF/Email-Versand";

// What a slot has done since the start, for monitoring.
struct SlotCounters {
  std::uint64_t printer = 0;  // documents sent to a printer
  std::uint64_t pdf = 0;      // PDFs written by the PDF printer
  std::uint64_t mail = 0;     // e-mail PDFs written
  std::uint64_t port = 0;     // jobs sent to a port
  std::uint64_t errors = 0;   // print requests that left their job for another try
};

struct Slot {
  std::string printer = kNoPrinter;          // the chosen printer or special name
  std::vector<std::string> printerChoices;   // what the printer choice offers
  SlotSettings settings;
  std::int32_t tray = -1;                    // paper tray, -1 none
  std::vector<std::string> jobs;             // listed jobs, sorted ignoring case
  bool paused = false;
  SlotState state = SlotState::Check;
  std::string statusText = "Warte auf Druckjob";
  TColor statusFont = clGreen;
  TColor statusColor = clBtnFace;
  std::int32_t errorCountdown = 0;           // ticks the error stays shown
  std::string errorMessage;                  // at most 30 characters
  std::string portNote;                      // "LPT3: Papierende" while a port job waits for its printer
  std::string folderNote;                    // what keeps a job in the folder from being taken
  std::uint64_t jobsWithoutPrinter = 0;      // job files waiting while no usable printer is chosen
  bool pageSizeChanged = true;               // read the page size before the next job
  SlotCounters counters;
};

// Where a slot's jobs go, from its printer name and DOS mode.
enum class OutputKind : std::uint8_t {
  Printer,  // an installed printer (or a name that prints on the default one)
  Pdf,      // the PDF printer: numbered PDFs in "PDFs"
  Mail,     // the e-mail PDFs in "MailSend" (and "MailSig")
  Port,     // raw to a port, LPT1..LPT9
};

// The port a printer name asks for: "LPT" (any case) followed by a digit,
// the first occurrence, upper-cased ("LPT0" .. "LPT9"); empty when none.
// Raw port output is possible for such a name; LPT0 has no device.
std::string LptPortInName(const std::string& printerName);
// The slot's output: the mail and PDF printers by their names, a port for
// DOS mode with LPT1..LPT9 named, a printer otherwise.
OutputKind OutputKindOf(const Slot& slot);

}  // namespace dkx
