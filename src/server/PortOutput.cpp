#include "server/PortOutput.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/EventPump.h"
#include "platform/FileSystem.h"
#include "platform/PlacedFile.h"
#include "platform/PortDevice.h"
#include "platform/ProgramFolder.h"
#include "server/IoError.h"
#include "server/JobFolder.h"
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
  if (r == Result::Sent || r == Result::JobUnreadable) complete = true;
  if (r == Result::Sent) slots_.countOutput(slot, OutputKind::Port);
  log_.debugLog("DOS-Print beendet ND" + nd + ": " + job);
}

namespace {

std::int64_t ModifiedNs(const struct stat& st) {
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

}  // namespace

bool PortOutput::findMark(const std::string& job, int fd, Mark& mark) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  auto sameFile = [&](const Mark& m) {
    return m.size == static_cast<std::uint64_t>(st.st_size) && m.modifiedNs == ModifiedNs(st) &&
           m.inode == static_cast<std::uint64_t>(st.st_ino) && m.offset <= m.size;
  };
  auto known = marks_.find(job);
  if (known != marks_.end()) {
    if (sameFile(known->second)) {
      mark = known->second;
      return true;
    }
    marks_.erase(known);
  }
  // Left by an earlier run: "offset size mtime-ns inode".
  const std::string path = JoinPath(folder_.jobs(), SentOffsetFileName(job));
  // Never through a link: someone who may write the job folder must not
  // make the server read or remove another file.
  const int markFd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  std::FILE* f = markFd >= 0 ? ::fdopen(markFd, "r") : nullptr;
  if (markFd >= 0 && !f) ::close(markFd);
  if (f) {
    unsigned long long offset = 0, size = 0, inode = 0;
    long long modified = 0;
    const bool read = std::fscanf(f, "%llu %llu %lld %llu", &offset, &size, &modified, &inode) == 4;
    std::fclose(f);
    const Mark m{offset, size, modified, inode, true};
    if (read && sameFile(m)) {
      mark = marks_[job] = m;
      return true;
    }
    ::unlink(path.c_str());
  }
  mark = Mark{0, static_cast<std::uint64_t>(st.st_size), ModifiedNs(st), static_cast<std::uint64_t>(st.st_ino)};
  return false;
}

void PortOutput::keepMark(const std::string& job, const Mark& mark) {
  Mark& kept = marks_[job];
  // A printer that stays out of paper does not rewrite the same offset at
  // every turn.
  const bool stored = kept.onDisk && kept.offset == mark.offset && kept.inode == mark.inode;
  kept = mark;
  kept.onDisk = stored;
  if (mark.offset == 0 || stored) return;
  const std::string path = JoinPath(folder_.jobs(), SentOffsetFileName(job));
  const std::string temp = path + ".neu";
  // Written in full and synced under a temporary name, then renamed: the
  // file beside the job is always a whole one.
  const std::string text = std::to_string(mark.offset) + " " + std::to_string(mark.size) + " " +
                           std::to_string(mark.modifiedNs) + " " + std::to_string(mark.inode) + "\n";
  int e = 0;
  // A fresh file of our own: whatever lies under the temporary name (a
  // leftover, or a link someone placed) is removed, not written through.
  ::unlink(temp.c_str());
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    e = errno;
  } else {
    if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) || ::fsync(fd) != 0)
      e = errno != 0 ? errno : EIO;
    if (::close(fd) != 0 && e == 0) e = errno;
  }
  // The job may have been deleted while the transfer ran: then no offset
  // stays behind.
  if (e == 0 && !FileExists(JoinPath(folder_.jobs(), job))) {
    ::unlink(temp.c_str());
    return;
  }
  if (e == 0 && ::rename(temp.c_str(), path.c_str()) != 0) e = errno;
  if (e == 0) {
    Fd dir;
    dir.fd = ::open(folder_.jobs().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir.fd >= 0) ::fsync(dir.fd);
    kept.onDisk = true;
    return;
  }
  ::unlink(temp.c_str());
  log_.logIfPossible({"Fehler #" + std::to_string(e) + " beim Sichern des Stands von " + job + " (Byte " +
                      std::to_string(mark.offset) + ") [PrintFile_DOS]"});
}

void PortOutput::dropMark(const std::string& job) {
  if (marks_.erase(job) != 0) ::unlink(JoinPath(folder_.jobs(), SentOffsetFileName(job)).c_str());
}

void PortOutput::noteNotReady(int slot, const std::string& note, const std::string& why) {
  if (!slots_.setPortNote(slot, note)) return;
  log_.logIfPossible({note + ": " + why + " [ND" + slots_.label(slot) + "]"});
}

PortOutput::Result PortOutput::send(int slot, const std::string& job, const std::string& port) {
  const std::string path = JoinPath(folder_.jobs(), job);
  // Read-only and by one descriptor: a link or FIFO under the job's name
  // is never sent.
  PlacedFile in;
  int e = 0;
  for (int attempt = 0; attempt < 10 && !in.ok(); ++attempt) {
    if (in.open(path)) break;
    e = in.error() == PlacedFile::kNotRegular ? EINVAL : in.error();
    if (in.notRegular()) break;
  }
  Mark mark;
  const bool resumes = in.ok() && findMark(job, in.fd(), mark);
  // A transfer put aside was started before; its next turns add no line.
  if (!resumes) log_.jobLog("[PS] DOS-Ausdruck von " + job + " gestartet");
  if (!in.ok()) {
    slots_.showError(slot, "DruJob nicht lesbar\r\n" + job);
    log_.log("Fehler #" + std::to_string(e) + " beim Öffnen von " + job + " [PrintFile_DOS]");
    return Result::JobUnreadable;
  }
  if (mark.offset > 0 && ::lseek(in.fd(), static_cast<off_t>(mark.offset), SEEK_SET) < 0)
    throw IoError("Lesefehler in " + job + " (#" + std::to_string(errno) + ")");
  e = device_.open(settings_.portDevice(port), mark.offset > 0);
  if (e != 0) {
    in.close();
    slots_.showError(slot, "Port " + port + " nicht gefunden");
    log_.log(port + " konnte nicht geöffnet werden (#" + std::to_string(e) + ") [PrintFile_DOS]");
    return Result::PortNotOpened;
  }
  OpenDevice open{device_};
  const TDateTime timeout = settings_.portTimeout / 86400.0;
  TDateTime lastProgress = clock_.now();
  const std::uint64_t resumedAt = mark.offset;
  // Every way out before the end keeps how far the transfer got.
  auto stopped = [&] {
    if (!stopRequested_) return;
    keepMark(job, mark);
    throw IoError("Programmende: Ausgabe auf " + port + " abgebrochen bei Byte " + std::to_string(mark.offset));
  };
  auto putAside = [&](const std::string& note, const std::string& why) {
    keepMark(job, mark);
    noteNotReady(slot, port + ": " + note, why + "; " + job + " wartet bei Byte " + std::to_string(mark.offset));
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
      keepMark(job, mark);
      throw IoError("Lesefehler in " + job + " (#" + std::to_string(err) + ")");
    }
    if (n == 0 || byte == 0x1A) break;
    // Unbuffered: every byte is with the device before the next is read. A
    // port that takes nothing is waited for in short steps with the event
    // loop running, up to the time-out; a printer that says it is not ready
    // is tried again at the slot's next turn.
    for (;;) {
      const long w = device_.write(&byte, 1, kPollMs);
      if (w == 1) break;
      if (w == -EIO || w == -EAGAIN || w == -EWOULDBLOCK)
        return putAside("nicht bereit", "Drucker nicht bereit (#" + std::to_string(-w) + ")");
      if (w == -ENOSPC) return putAside("Papierende", "Papierende gemeldet (#" + std::to_string(ENOSPC) + ")");
      if (w < 0) {
        keepMark(job, mark);
        throw IoError("Schreibfehler auf " + port + " (#" + std::to_string(-w) + ")");
      }
      if (clock_.now() - lastProgress > timeout)
        return putAside("nicht bereit", std::to_string(settings_.portTimeout) + " Sekunden lang kein Byte angenommen");
      pump_.processMessages();
      stopped();
    }
    if (mark.offset == resumedAt) {
      // The printer takes bytes again.
      if (slots_.setPortNote(slot, {})) {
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
    lastProgress = clock_.now();
  }
  // Everything is with the port: no later turn may send any of it again.
  dropMark(job);
  slots_.setPortNote(slot, {});
  // A job-log line that cannot be written does not make the job unsent.
  try {
    log_.jobLog("[PS] DOS-Ausdruck von " + job + " beendet");
  } catch (...) {
  }
  return Result::Sent;
}

}  // namespace dkx
