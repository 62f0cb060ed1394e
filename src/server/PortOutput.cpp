#include "server/PortOutput.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/EventPump.h"
#include "platform/FileSystem.h"
#include "platform/PortDevice.h"
#include "platform/ProgramFolder.h"
#include "render/Lib_KorDOS.h"
#include "server/IoError.h"
#include "server/TransferMarks.h"
#include "server/ServerLog.h"
#include "server/ServerSettings.h"
#include "server/SlotTable.h"

namespace dkx {

namespace {

constexpr int kPollMs = 50;

// Closes the device on every path: a cancelled transfer sends nothing more.
struct OpenDevice {
  PortDevice& device;
  ~OpenDevice() { device.close(); }
};

}  // namespace

void PortOutput::output(int slot, const std::string& job, JobFile& file, bool& complete) {
  const std::string nd = slots_.label(slot);
  log_.debugLog("DOS-Print gestartet ND" + nd + ": " + job);
  waiting_ = false;
  const Result r = send(slot, job, LptPortInName(slots_[slot].printer), file);
  if (r == Result::Sent || r == Result::JobUnreadable) complete = true;
  waiting_ = r == Result::PutAside || r == Result::DeviceHeld;
  if (r == Result::Sent) slots_.countOutput(slot, OutputKind::Port);
  log_.debugLog("DOS-Print beendet ND" + nd + ": " + job);
}

bool PortOutput::setNote(int slot, const std::string& note) {
  if (!slots_.setPortNote(slot, note)) return false;
  // A turn under way shows the note as it changes.
  if (slots_[slot].state == SlotState::Printing) slots_.setState(slot, SlotState::Printing);
  return true;
}

void PortOutput::notePort(int slot, const std::string& note, const std::string& why) {
  if (!setNote(slot, note)) return;
  log_.logIfPossible({note + ": " + why + " [ND" + slots_.label(slot) + "]"});
}

PortOutput::Result PortOutput::send(int slot, const std::string& job, const std::string& port) {
  JobFile in;
  in.open(JoinPath(folder_.jobs(), job), kJobOpenAttempts);
  return send(slot, job, port, in);
}

PortOutput::Result PortOutput::send(int slot, const std::string& job, const std::string& port, JobFile& in) {
  const std::string devicePath = settings_.portDevice(port);
  // The printer gets one job after the other, never one inside another: a
  // device whose transfer of another job was begun waits for that job.
  const std::string holder = marks_.holderOf(devicePath, job);
  if (!holder.empty()) {
    notePort(slot, port + ": belegt", holder + " wird noch gesendet; " + job + " wartet");
    return Result::DeviceHeld;
  }
  if (slots_[slot].portNote == port + ": belegt") setNote(slot, {});

  // Read-only and by one descriptor: a link or FIFO under the job's name
  // is never sent.
  int e = in.lastError();
  TransferMarks::Mark mark;
  const bool resumes = in.ok() && marks_.find(job, in.fd(), devicePath, mark);
  // A transfer put aside was started before; its next turns add no line.
  if (!resumes) log_.jobLog("[PS] DOS-Ausdruck von " + job + " gestartet");
  if (!in.ok()) {
    slots_.showError(slot, "DruJob nicht lesbar\r\n" + job);
    log_.log("Fehler #" + std::to_string(e) + " beim Öffnen von " + job + " [PrintFile_DOS]");
    return Result::JobUnreadable;
  }
  if (mark.offset > 0 && ::lseek(in.fd(), static_cast<off_t>(mark.offset), SEEK_SET) < 0)
    throw IoError("Lesefehler in " + job + " (#" + std::to_string(errno) + ")");
  e = device_.open(devicePath, mark.offset > 0);
  if (e != 0) {
    in.close();
    slots_.showError(slot, "Port " + port + " nicht gefunden");
    log_.log(port + " konnte nicht geöffnet werden (#" + std::to_string(e) + ") [PrintFile_DOS]");
    return Result::PortNotOpened;
  }
  OpenDevice open{device_};
  const TDateTime timeout = settings_.portTimeout / 86400.0;
  const TDateTime probe = kProbeMs / 86400000.0;
  const TDateTime turnStart = clock_.now();
  // The time without progress goes on from the turns before.
  if (mark.lastProgress == 0) mark.lastProgress = turnStart;
  const std::uint64_t resumedAt = mark.offset;
  // Every way out before the end keeps how far the transfer got.
  auto stopped = [&] {
    if (!stopRequested_) return;
    marks_.keep(job, in.fd(), mark);
    throw IoError("Programmende: Ausgabe auf " + port + " abgebrochen bei Byte " + std::to_string(mark.offset));
  };
  auto putAside = [&](const std::string& note, const std::string& why) {
    marks_.keep(job, in.fd(), mark);
    notePort(slot, port + ": " + note, why + "; " + job + " wartet bei Byte " + std::to_string(mark.offset));
    return Result::PutAside;
  };
  for (;;) {
    pump_.processMessages();
    stopped();
    unsigned char byte;
    ssize_t n = ::read(in.fd(), &byte, 1);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      marks_.keep(job, in.fd(), mark);
      throw IoError("Lesefehler in " + job + " (#" + std::to_string(err) + ")");
    }
    if (n == 0 || byte == 0x1A) break;
    // Unbuffered: every byte is with the device before the next is read. A
    // port that takes nothing is waited for in short steps with the event
    // loop running, for a probe at most; then the other slots have their
    // turns. A printer that says it is not ready is tried again at the
    // slot's next turn.
    for (;;) {
      const long w = device_.write(&byte, 1, kPollMs);
      if (w == 1) break;
      if (w == -EIO || w == -EAGAIN || w == -EWOULDBLOCK)
        return putAside("nicht bereit", "Drucker nicht bereit (#" + std::to_string(-w) + ")");
      if (w == -ENOSPC) return putAside("Papierende", "Papierende gemeldet (#" + std::to_string(ENOSPC) + ")");
      if (w < 0) {
        marks_.keep(job, in.fd(), mark);
        throw IoError("Schreibfehler auf " + port + " (#" + std::to_string(-w) + ")");
      }
      const TDateTime now = clock_.now();
      if (now - mark.lastProgress > timeout)
        return putAside("nicht bereit", std::to_string(settings_.portTimeout) + " Sekunden lang kein Byte angenommen");
      if (now - std::max(turnStart, mark.lastProgress) > probe) {
        // Not yet long enough to call the printer not ready: the offset is
        // written as a running transfer writes it.
        if (marks_.due(mark))
          marks_.keep(job, in.fd(), mark);
        else
          marks_.remember(job, mark);
        return Result::PutAside;
      }
      pump_.processMessages();
      stopped();
    }
    if (mark.offset == resumedAt) {
      // The printer takes bytes again.
      if (setNote(slot, {})) {
        log_.logIfPossible({port + ": wieder bereit [ND" + slots_.label(slot) + "]"});
      }
      if (resumedAt > 0) {
        try {
          log_.jobLog("[PS] DOS-Ausdruck von " + job + " fortgesetzt ab Byte " + std::to_string(resumedAt));
        } catch (...) {
        }
      }
    }
    ++mark.offset;
    mark.sum = TransferMarks::Checksum(mark.sum, &byte, 1);
    mark.lastProgress = clock_.now();
    // The first byte makes the hold on the device durable, so it outlives a
    // kill; after that a kill sends again only what the port took since the
    // last rewrite.
    if ((!mark.onDisk && mark.offset == resumedAt + 1) || marks_.due(mark)) marks_.keep(job, in.fd(), mark);
  }
  // Everything is with the port. The mark stays until the job is deleted:
  // a kill or a failed deletion before then sends none of it again, and the
  // device stays held until the job is gone. A job of no byte has no mark
  // on disk to bring to the end.
  if (mark.onDisk)
    marks_.keep(job, in.fd(), mark);
  else
    marks_.remember(job, mark);
  setNote(slot, {});
  // A job-log line that cannot be written does not make the job unsent.
  try {
    log_.jobLog("[PS] DOS-Ausdruck von " + job + " beendet");
  } catch (...) {
  }
  return Result::Sent;
}

}  // namespace dkx
