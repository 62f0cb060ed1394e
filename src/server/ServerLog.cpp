#include "server/ServerLog.h"

#include <cstring>

#include "platform/LogFile.h"
#include "platform/TextCodec.h"
#include "platform/Wait.h"
#include "server/IoError.h"
#include "server/ServerObserver.h"

namespace dkx {

namespace {

constexpr int kAttempts = 10;
constexpr double kRepeatInterval = 1.0 / 1440;  // days, one minute
constexpr double kRepeatMemory = 1.0 / 24;      // days, an hour
constexpr std::size_t kRepeatsKept = 256;

// Log lines carry names and values from outside (job and file names,
// printer names, side-file values, header values). A CR or LF among them
// would end the line early and let the rest pass for a line of its own, an
// escape sequence would act on the terminal of whoever reads the journal.
// Every control character (C0, DEL, and the C1 range as UTF-8) is written
// as "<XX>", its code in two hex digits: "a\r\nb" becomes "a<0D><0A>b".
std::string VisibleControls(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  auto code = [&out](unsigned c) {
    out += '<';
    out += kHex[c >> 4];
    out += kHex[c & 0xF];
    out += '>';
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) {
      code(c);
    } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      code(static_cast<unsigned char>(text[++i]));
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace

ServerLog::ServerLog(LogFile& file, EventPump& pump, const Clock& clock, ServerObserver& observer)
    : file_(file), pump_(pump), clock_(clock), observer_(observer) {}

void ServerLog::log(const std::string& text) { append(folder_.mainLog(), text, true, Kind::Main); }

void ServerLog::debugLog(const std::string& text) {
  if (debug_) log(CutUtf8Chars(text, 255));
}

void ServerLog::jobLog(const std::string& text) {
  if (jobLog_) append(folder_.jobLog(), text, false, Kind::Job);
}

void ServerLog::logIfPossible(std::initializer_list<std::string> lines) noexcept {
  try {
    for (const std::string& line : lines) log(line);
  } catch (...) {
    // The log cannot take the line (disk full, held by another process):
    // the handler goes on without it.
  }
}

void ServerLog::logProblem(const std::string& text) {
  const TDateTime now = clock_.now();
  auto it = repeats_.find(text);
  if (it != repeats_.end() && now - it->second.written < kRepeatInterval && now >= it->second.written) {
    ++it->second.since;
    return;
  }
  std::string line = text;
  if (it != repeats_.end() && it->second.since > 0)
    line += " (" + std::to_string(it->second.since + 1) + "-mal seit " +
            FormatDateTime("hh:nn:ss", it->second.written) + ")";
  append(folder_.mainLog(), line, true, Kind::Problem);
  // Causes that have gone are forgotten, so the table stays small.
  if (repeats_.size() >= kRepeatsKept) {
    for (auto r = repeats_.begin(); r != repeats_.end();) {
      const double age = now - r->second.written;
      if ((age >= kRepeatInterval && r->second.since == 0) || age >= kRepeatMemory)
        r = repeats_.erase(r);
      else
        ++r;
    }
  }
  repeats_[text] = Repeat{now, 0};
}

void ServerLog::append(const std::string& path, std::string text, bool cut, Kind kind) {
  // Made visible before the cut: the 255 characters count what is written.
  text = FormatDateTime("dd.mm.  hh:nn:ss   ", clock_.now()) + VisibleControls(text);
  if (cut) text = CutUtf8Chars(text, 255);

  bool locked = false;
  int attempts = 0;
  while (attempts < kAttempts) {
    ++attempts;
    int error = 0;
    const LogFile::Attempt a = file_.tryLock(path, error);
    if (a == LogFile::Attempt::CreateFailed)
      throw IoError("Protokolldatei " + path + " kann nicht angelegt werden: " + std::strerror(error));
    if (a == LogFile::Attempt::Created) continue;
    if (a == LogFile::Attempt::Locked) {
      locked = true;
      break;
    }
    if (attempts < kAttempts) WaitWithEvents(pump_, clock_, 20);
  }
  if (!locked)
    throw IoError("E/A-Fehler: Protokolldatei " + path + " nach " + std::to_string(kAttempts) +
                  " Versuchen nicht beschreibbar");

  if (attempts > 1) {
    text += " (LogV=" + std::to_string(attempts) + ")";
    if (cut) text = CutUtf8Chars(text, 255);
  }
  if (int err = file_.appendAndUnlock(text + "\r\n"))
    throw IoError("E/A-Fehler beim Schreiben in " + path + ": " + std::strerror(err));
  if (kind == Kind::Main)
    observer_.logLine(text);
  else if (kind == Kind::Problem)
    observer_.errorLogLine(text);
  else
    observer_.jobLogLine(text);
}

}  // namespace dkx
