#include "server/PortOutput.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/EventPump.h"
#include "platform/FileSystem.h"
#include "platform/PortDevice.h"
#include "platform/ProgramFolder.h"
#include "server/IoError.h"
#include "server/ServerLog.h"
#include "server/ServerSettings.h"
#include "server/SlotTable.h"

namespace dkx {

namespace {

constexpr int kPollMs = 50;

// Closes a descriptor on every path.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Closes the device on every path: a cancelled transfer sends nothing more.
struct OpenDevice {
  PortDevice& device;
  ~OpenDevice() { device.close(); }
};

}  // namespace

void PortOutput::output(int slot, const std::string& job, bool& complete) {
  const std::string nd = slots_.label(slot);
  log_.debugLog("DOS-Print gestartet ND" + nd + ": " + job);
  const Result r = send(slot, job, LptPortInName(slots_[slot].printer));
  if (r != Result::PortNotOpened) complete = true;
  if (r == Result::Sent) ++slots_[slot].counters.port;
  log_.debugLog("DOS-Print beendet ND" + nd + ": " + job);
}

PortOutput::Result PortOutput::send(int slot, const std::string& job, const std::string& port) {
  log_.jobLog("[PS] DOS-Ausdruck von " + job + " gestartet");
  const std::string path = JoinPath(folder_.jobs(), job);
  Fd in;
  int e = 0;
  for (int attempt = 0; attempt < 10 && in.fd < 0; ++attempt) {
    in.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (in.fd < 0) e = errno;
  }
  if (in.fd < 0) {
    slots_.showError(slot, "DruJob nicht lesbar\r\n" + job);
    log_.log("Fehler #" + std::to_string(e) + " beim Öffnen von " + job + " [PrintFile_DOS]");
    return Result::JobUnreadable;
  }
  e = device_.open(settings_.portDevice(port));
  if (e != 0) {
    ::close(in.fd);
    in.fd = -1;
    slots_.showError(slot, "Port " + port + " nicht gefunden");
    log_.log(port + " konnte nicht geöffnet werden (#" + std::to_string(e) + ") [PrintFile_DOS]");
    return Result::PortNotOpened;
  }
  OpenDevice open{device_};
  const TDateTime timeout = settings_.portTimeout / 86400.0;
  TDateTime lastProgress = clock_.now();
  auto stopped = [&] {
    if (stopRequested_) throw IoError("Programmende: Ausgabe auf " + port + " abgebrochen");
  };
  for (;;) {
    pump_.processMessages();
    stopped();
    unsigned char byte;
    ssize_t n = ::read(in.fd, &byte, 1);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw IoError("Lesefehler in " + job + " (#" + std::to_string(errno) + ")");
    }
    if (n == 0 || byte == 0x1A) break;
    // Unbuffered: every byte is with the device before the next is read. A
    // port that takes nothing is waited for in short steps with the event
    // loop running, up to the time-out.
    for (;;) {
      const long w = device_.write(&byte, 1, kPollMs);
      if (w == 1) break;
      if (w < 0) throw IoError("Schreibfehler auf " + port + " (#" + std::to_string(-w) + ")");
      if (clock_.now() - lastProgress > timeout) {
        slots_.showError(slot, "Port " + port + " nicht gefunden");
        throw IoError("Schreibfehler auf " + port + ": " + std::to_string(settings_.portTimeout) +
                      " Sekunden lang kein Byte angenommen");
      }
      pump_.processMessages();
      stopped();
    }
    lastProgress = clock_.now();
  }
  // The bytes are with the port: a job-log line that cannot be written does
  // not make the job unsent.
  try {
    log_.jobLog("[PS] DOS-Ausdruck von " + job + " beendet");
  } catch (...) {
  }
  return Result::Sent;
}

}  // namespace dkx
