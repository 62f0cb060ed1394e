// The 500 ms scheduler tick, the posted print request and the four output
// paths of a job, plus the raw port output of DOS mode.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <stdexcept>

#include "platform/EventPump.h"
#include "platform/FileSystem.h"
#include "platform/MessageBoxPort.h"
#include "platform/PrintService.h"
#include "server/DKX_MainForm.h"

namespace dkx {

namespace {

// Closes a descriptor on every path.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

void TMainForm::TaskTimerTimer() {
  TaskTimerEnabled = false;
  InTick_ = true;
  LastTick = clock_.now();
  try {
    // Title: start-up countdown, then a running row of dots.
    if (WaitingTime > 0) {
      Caption = std::string(kBaseTitle) + "(" + std::to_string(WaitingTime / 2) + ")";
      --WaitingTime;
      if (WaitingTime == 0) Caption = kBaseTitle;
    } else {
      std::size_t base = std::string(kBaseTitle).size();
      if (Caption.size() < base || Caption.compare(0, base, kBaseTitle) != 0 || Caption.size() - base >= 8)
        Caption = kBaseTitle;
      else
        Caption += ".";
    }
    if (onCaptionChanged) onCaptionChanged();

    // Error countdown.
    for (int n = 1; n <= 8; ++n) {
      TNetzdrucker& s = ND[n];
      if (s.Status != ndError) continue;
      if (s.ErrCount > 0) --s.ErrCount;
      if (s.ErrCount == 0) {
        s.ErrMsg.clear();
        SetStatus(n, ndCheck);
      }
    }

    for (int n = 1; n <= 8; ++n) {
      ND_StatusType st = ND[n].Status;
      if (st != ndNotUsed && st != ndUnknown && st != ndPrinting) ScanDruJobs(n);
    }

    ProcessMessages();

    // A slot whose last job stayed (an output that failed) gets its next
    // try from a tick, not from the drain.
    RetryAtTick_.fill(false);
    PostNextPrintRequest();
  } catch (...) {
    InTick_ = false;
    TaskTimerEnabled = true;
    throw;
  }
  InTick_ = false;
  TaskTimerEnabled = true;
}

bool TMainForm::PostNextPrintRequest(bool drain) {
  bool busy = Dispatching || printer_.printing();
  for (int n = 1; n <= 8; ++n) busy = busy || ND[n].Status == ndPrinting;
  if (busy || WaitingTime != 0) return false;
  // Round robin: the slot after the one that printed last comes first, that
  // one itself last.
  int n = LastCheckedPrinter;
  do {
    n = n % 8 + 1;
    if (ND[n].Status == ndWaiting && !ND[n].DruJobs.empty() && !(drain && RetryAtTick_[n])) {
      LastCheckedPrinter = n;
      // The request is posted whatever the status change logs: a slot in
      // ndPrinting without its request would stop all printing.
      try {
        SetStatus(n, ndPrinting);
      } catch (...) {
        pump_.post([this, n] { CMPRINT(n); });
        throw;
      }
      pump_.post([this, n] { CMPRINT(n); });
      return true;
    }
  } while (n != LastCheckedPrinter);
  return false;
}

void TMainForm::LogIfPossible(std::initializer_list<std::string> lines) noexcept {
  try {
    for (const std::string& line : lines) Log(line);
  } catch (...) {
    // The log cannot take the line (disk full, held by another process):
    // the handler goes on without it.
  }
}

void TMainForm::CMPRINT(int DruNr) {
  // A request is handled after a tick, never inside one (a tick lets events
  // run while it scans): it waits for the tick to end.
  if (InTick_) {
    pump_.post([this, DruNr] { CMPRINT(DruNr); });
    return;
  }
  Dispatching = true;
  const std::string job = DruNr >= 1 && DruNr <= 8 ? FirstJob(DruNr) : std::string();
  bool thrown = false;
  try {
    if (DruNr < 1 || DruNr > 8) throw std::runtime_error("Falsche Drucker-Nr. (" + std::to_string(DruNr) + ")");
    if (ND[DruNr].PageSize_Changed) {
      UpdatePageSize(DruNr);
      ND[DruNr].PageSize_Changed = false;
    }
    if (CFG_Changed) SaveConfig();
    StartDrucker(DruNr);
  } catch (const std::exception& ex) {
    thrown = true;
    LogIfPossible({"Fehler beim Ausdruck Drucker #" + EffDruNr(DruNr) + " [CMPRINT]",
                   std::string("  Meldung:     ") + ex.what()});
  } catch (...) {
    thrown = true;
    LogIfPossible({"Fehler beim Ausdruck Drucker #" + EffDruNr(DruNr) + " [CMPRINT]"});
  }
  Dispatching = false;
  // In every case the slot is evaluated again; the state is set even when
  // the status line cannot be logged.
  try {
    SetStatus(DruNr, ndCheck);
  } catch (...) {
  }
  // A listed job waiting in any slot is not left to the next tick: the next
  // request in round-robin order is posted at once, as a queued call so that
  // windows and signals are served in between. Nothing waiting: the ticks
  // take over again.
  if (DruNr >= 1 && DruNr <= 8) {
    const auto& jobs = ND[DruNr].DruJobs;
    RetryAtTick_[DruNr] = std::find(jobs.begin(), jobs.end(), job) != jobs.end();
    if (thrown || RetryAtTick_[DruNr]) ++Counters[DruNr].errors;
  }
  if (!ProgEnde_ && WaitingTime == 0) PostNextPrintRequest(true);
}

void TMainForm::Del_DruJobNamed(int Nr, const std::string& Datei) {
  if (Nr < 1 || Nr > 8) return;
  const auto& jobs = ND[Nr].DruJobs;
  auto it = std::find(jobs.begin(), jobs.end(), Datei);
  if (it != jobs.end()) Del_DruJob(Nr, static_cast<int>(it - jobs.begin()));
}

void TMainForm::StartDrucker(int DruNr) {
  DebLog("Ausdruck gestartet [ND" + EffDruNr(DruNr) + "]");
  if (DruNr < 1 || DruNr > 8) {
    messages_.error("Falsche Drucker-Nr. bei StartDrucker (" + std::to_string(DruNr) + ")");
    DruNr = 1;
  }
  TNetzdrucker& s = ND[DruNr];
  if (s.DruJobs.empty()) throw std::runtime_error("Die Jobliste ist leer");
  const std::string Datei = s.DruJobs[0];
  const std::string name = s.Drucker;
  const std::string up = UpperAscii(name);
  auto p = up.find("LPT");
  const std::string nd = EffDruNr(DruNr);
  // Set once the job's output is complete: from then on the job is deleted
  // (by its name, wherever it stands in the list by now) whatever else
  // fails, so that an error of a later log line cannot print it twice.
  bool outputDone = false;
  auto jobDone = [&] {
    outputDone = true;
    Del_DruJobNamed(DruNr, Datei);
  };
  auto failed = [&](const char* where, const char* what, bool withPrinter) {
    if (outputDone) {
      try {
        Del_DruJobNamed(DruNr, Datei);
      } catch (...) {
      }
    }
    if (withPrinter)
      LogIfPossible({"Fehler beim Ausdruck von ND" + nd + ": " + Datei + " [" + where + "]", "  auf Drucker: " + name,
                     std::string("  Meldung:     ") + what});
    else
      LogIfPossible({"Fehler beim Ausdruck von ND" + nd + ": " + Datei + " [" + where + "]",
                     std::string("  Meldung:     ") + what});
  };

  if (name == kMailPrinter) {
    try {
      if (!copyTxtFile) throw std::runtime_error("E-Mail-Versand nicht verfügbar");
      std::string base = copyTxtFile(DruNr, Datei);
      if (!base.empty()) {
        if (!saveToPdf) throw std::runtime_error("PDF-Ausgabe nicht verfügbar");
        // A PDF that could not be written keeps its job and side file for
        // another try at the slot's next turn; a counted mail name claimed
        // for it is given back.
        if (saveToPdf(DruNr, Datei, base + ".pdf")) {
          outputDone = true;
          ++Counters[DruNr].mail;
          if (deleteSideFile) deleteSideFile(Datei);
          jobDone();
        } else if (releaseMailName) {
          releaseMailName(base);
        }
      }
    } catch (const std::exception& ex) {
      failed("StartDrucker/EMail", ex.what(), false);
    }
  } else if (name == kPdfPrinter) {
    try {
      if (!saveToPdf) throw std::runtime_error("PDF-Ausgabe nicht verfügbar");
      if (saveToPdf(DruNr, Datei, "?.pdf")) {
        ++Counters[DruNr].pdf;
        jobDone();
      }
    } catch (const std::exception& ex) {
      failed("StartDrucker/Pdf", ex.what(), false);
    }
  } else if (s.DruTyp && p != std::string::npos && p + 3 < up.size() && up[p + 3] >= '1' && up[p + 3] <= '9') {
    try {
      DebLog("DOS-Print gestartet ND" + nd + ": " + Datei);
      PortResult r = PrintFile_DOS(DruNr, Datei, up.substr(p, 4));
      // A job whose port could not be opened stays listed and is tried
      // again at the slot's next turn.
      if (r != PortResult::PortNotOpened) outputDone = true;
      if (r == PortResult::Sent) ++Counters[DruNr].port;
      DebLog("DOS-Print beendet ND" + nd + ": " + Datei);
      if (outputDone) jobDone();
    } catch (const std::exception& ex) {
      failed("StartDrucker/DOS", ex.what(), true);
    }
  } else {
    try {
      int index = -1;
      for (std::size_t i = 0; i < Printers.size(); ++i)
        if (EqualsIgnoringCase(Printers[i], name)) index = static_cast<int>(i);
      printer_.selectPrinter(index);
      printer_.setTitle("KORVAL-" + Datei);
      DebLog("BeginDoc ND" + nd + ": " + Datei);
      printer_.beginDoc();
      bool drawn = false;
      try {
        if (!printJob) throw std::runtime_error("Druckausgabe nicht verfügbar");
        drawn = printJob(DruNr, Datei);
        // A program end stops the renderer after its current line: such a
        // document is cut short and never printed; the job stays for the
        // next start.
        if (ProgEnde_) throw std::runtime_error("Programmende: Ausdruck abgebrochen, DruJob bleibt erhalten");
      } catch (...) {
        // A document that was begun is never left open.
        if (printer_.printing()) printer_.abortDoc();
        throw;
      }
      if (drawn) {
        printer_.endDoc();
        outputDone = true;
        ++Counters[DruNr].printer;
        DebLog("EndDoc ND" + nd + ": " + Datei);
      } else {
        printer_.abortDoc();
        outputDone = true;
        Log("Abort ND" + nd + ": " + Datei + " [StartDrucker/normal]");
      }
      jobDone();
    } catch (const std::exception& ex) {
      failed("StartDrucker/normal", ex.what(), true);
    }
  }
  DebLog("Ausdruck beendet Drucker #" + nd);
}

TMainForm::PortResult TMainForm::PrintFile_DOS(int DruNr, const std::string& Datei, const std::string& Port) {
  DruLog("[PS] DOS-Ausdruck von " + Datei + " gestartet");
  const std::string path = JoinPath(DatenVerz_, Datei);
  Fd job;
  int e = 0;
  for (int attempt = 0; attempt < 10 && job.fd < 0; ++attempt) {
    job.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (job.fd < 0) e = errno;
  }
  if (job.fd < 0) {
    SetErrMsg(DruNr, "DruJob nicht lesbar\r\n" + Datei);
    Log("Fehler #" + std::to_string(e) + " beim Öffnen von " + Datei + " [PrintFile_DOS]");
    return PortResult::JobUnreadable;
  }
  Fd port;
  // A device is never created: writing to a missing /dev/lp8 must fail like
  // a missing port, not leave a file in /dev. Any other path (a file that
  // stands in for the port) is created. The open never waits: a FIFO that
  // nobody reads fails at once (ENXIO) like a missing port.
  const std::string device = PortDevice(Port);
  int flags = O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  if (device.rfind("/dev/", 0) != 0) flags |= O_CREAT;
  port.fd = ::open(device.c_str(), flags, 0666);
  if (port.fd < 0) {
    e = errno;
    ::close(job.fd);
    job.fd = -1;
    SetErrMsg(DruNr, "Port " + Port + " nicht gefunden");
    Log(Port + " konnte nicht geöffnet werden (#" + std::to_string(e) + ") [PrintFile_DOS]");
    return PortResult::PortNotOpened;
  }
  const TDateTime timeout = PortTimeout / 86400.0;
  TDateTime lastProgress = clock_.now();
  auto stopped = [&] {
    if (ProgEnde_) throw IoError("Programmende: Ausgabe auf " + Port + " abgebrochen");
  };
  for (;;) {
    ProcessMessages();
    stopped();
    unsigned char byte;
    ssize_t n = ::read(job.fd, &byte, 1);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw IoError("Lesefehler in " + Datei + " (#" + std::to_string(errno) + ")");
    }
    if (n == 0 || byte == 0x1A) break;
    // Unbuffered: every byte is with the device before the next is read. A
    // port that takes nothing is waited for in short steps with the event
    // loop running, up to the time-out.
    for (;;) {
      ssize_t w = ::write(port.fd, &byte, 1);
      if (w == 1) break;
      if (w < 0 && errno == EINTR) continue;
      if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        if (clock_.now() - lastProgress > timeout) {
          SetErrMsg(DruNr, "Port " + Port + " nicht gefunden");
          throw IoError("Schreibfehler auf " + Port + ": " + std::to_string(PortTimeout) +
                        " Sekunden lang kein Byte angenommen");
        }
        pollfd pfd{port.fd, POLLOUT, 0};
        ::poll(&pfd, 1, 50);
        ProcessMessages();
        stopped();
        continue;
      }
      throw IoError("Schreibfehler auf " + Port + " (#" + std::to_string(w < 0 ? errno : 0) + ")");
    }
    lastProgress = clock_.now();
  }
  // The bytes are with the port: a job-log line that cannot be written does
  // not make the job unsent.
  try {
    DruLog("[PS] DOS-Ausdruck von " + Datei + " beendet");
  } catch (...) {
  }
  return PortResult::Sent;
}

}  // namespace dkx
