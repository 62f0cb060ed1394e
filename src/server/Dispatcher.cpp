#include "server/Dispatcher.h"

#include <stdexcept>
#include <string>

#include "platform/MessageBoxPort.h"
#include "render/Lib_KorDOS.h"
#include "server/JobFolder.h"
#include "server/OutputPath.h"
#include "server/ServerLog.h"
#include "server/SlotTable.h"

namespace dkx {

OutputPath& Dispatcher::pathFor(int slot) const {
  switch (OutputKindOf(slots_[slot])) {
    case OutputKind::Mail: return paths_.mail;
    case OutputKind::Pdf: return paths_.pdf;
    case OutputKind::Port: return paths_.port;
    case OutputKind::Printer: break;
  }
  return paths_.printer;
}

bool Dispatcher::dispatch(int slot) {
  log_.debugLog("Ausdruck gestartet [ND" + slots_.label(slot) + "]");
  if (!SlotTable::valid(slot)) {
    messages_.error("Falsche Drucker-Nr. bei StartDrucker (" + std::to_string(slot) + ")");
    slot = 1;
  }
  const Slot& s = slots_[slot];
  if (s.jobs.empty()) throw std::runtime_error("Die Jobliste ist leer");
  const std::string job = s.jobs.front();
  const std::string printer = s.printer;
  const std::string nd = slots_.label(slot);
  OutputPath& path = pathFor(slot);

  bool complete = false;
  // One descriptor for the whole output, and only the file read through it
  // is deleted afterwards: a file another user renamed over the job while it
  // was output is a new job and stays.
  JobFile opened;
  jobs_.open(job, opened);
  const FileIdentity read = opened.identity();
  try {
    path.output(slot, job, opened, complete);
    // By its name: the list may have changed while events ran.
    if (complete) {
      jobs_.deleteJobNamed(slot, job, read);
      const std::string file = path.writtenFile();
      log_.jobLog("[PS] DruJob " + job + " ausgegeben: " + (file.empty() ? "Drucker " + printer : file) + " [ND" +
                  nd + "]");
    }
  } catch (const std::exception& ex) {
    // An output that completed is deleted whatever failed after it, so that
    // an error of a later log line cannot print it twice.
    if (complete) {
      try {
        jobs_.deleteJobNamed(slot, job, read);
      } catch (...) {
      }
    }
    const std::string head = "Fehler beim Ausdruck von ND" + nd + ": " + job + " [" + path.where() + "]";
    const std::string message = std::string("  Meldung:     ") + ex.what();
    if (path.namesPrinter())
      log_.logIfPossible({head, "  auf Drucker: " + printer, message});
    else
      log_.logIfPossible({head, message});
  }
  log_.debugLog("Ausdruck beendet Drucker #" + nd);
  return !complete && path.leftWaiting();
}

}  // namespace dkx
