// The main log "KOR_DKX.LOG" and the job log "Drucken.LOG": every line opens,
// appends and closes its file. While a line is appended the writer holds an
// exclusive flock on the file; an open that finds another process holding
// it counts as a failed attempt and is retried after Delay(20), ten attempts
// in all.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/FileSystem.h"
#include "platform/TextCodec.h"
#include "server/DKX_MainForm.h"

namespace dkx {

namespace {

constexpr int kAttempts = 10;

bool WriteAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

void TMainForm::Log(const std::string& text) { writeLogLine("KOR_DKX.LOG", text, true); }

void TMainForm::DruLog(const std::string& text) {
  if (DruDebug) writeLogLine("Drucken.LOG", text, false);
}

void TMainForm::DebLog(const std::string& text) {
  if (Debug) Log(CutUtf8Chars(text, 255));
}

void TMainForm::writeLogLine(const std::string& fileName, std::string text, bool cut) {
  text = FormatDateTime("dd.mm.  hh:nn:ss   ", clock_.now()) + text;
  if (cut) text = CutUtf8Chars(text, 255);
  std::string path = AktVerz_ + "/" + fileName;

  int fd = -1;
  int attempts = 0;
  while (attempts < kAttempts) {
    ++attempts;
    fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
      // The file is created empty; the next attempt appends to it.
      int created = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
      if (created < 0) throw IoError("Protokolldatei " + path + " kann nicht angelegt werden: " + std::strerror(errno));
      ::close(created);
      continue;
    }
    if (fd >= 0) {
      if (::flock(fd, LOCK_EX | LOCK_NB) == 0) break;
      ::close(fd);
      fd = -1;
    }
    if (attempts < kAttempts) Delay(20);
  }
  if (fd < 0) throw IoError("E/A-Fehler: Protokolldatei " + path + " nach " + std::to_string(kAttempts) + " Versuchen nicht beschreibbar");

  if (attempts > 1) {
    text += " (LogV=" + std::to_string(attempts) + ")";
    if (cut) text = CutUtf8Chars(text, 255);
  }
  text += "\r\n";
  bool ok = WriteAll(fd, text);
  int err = errno;
  ::flock(fd, LOCK_UN);
  ::close(fd);
  if (!ok) throw IoError("E/A-Fehler beim Schreiben in " + path + ": " + std::strerror(err));
  if (onLogLine && fileName == "KOR_DKX.LOG") onLogLine(text.substr(0, text.size() - 2));
}

}  // namespace dkx
