#pragma once
// The job stream of the host: DOS code page 850 text with embedded control
// sequences. Every renderer reads a job the same way:
//
//   JobFile file;                         // opens with retries, RAII
//   if (!file.open(path, 10)) ...         // file.lastError(), file.attempts()
//   JobReader reader(file.readAll());     // the whole job as bytes
//   std::string line;
//   while (reader.NextLine(line))
//     for (const ScanItem& item : ScanLine(line)) ...
//
// The reader and the scanner have no errors of their own: every byte
// sequence is a valid job. Text runs come out untranslated; the renderer
// passes them through DosToAnsi before drawing. Sequence parameters and
// barcode texts are never translated.
#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "platform/PlacedFile.h"

namespace dkx {

// Byte-for-byte translation table DOS code page 850 -> Windows-1252.
// Bytes the host does not translate map to themselves.
extern const std::array<std::uint8_t, 256> kDosToAnsi;

// Translates each byte through kDosToAnsi; the result has the same length.
// (Callers hand in lines of at most 255 bytes; longer input is translated
// whole rather than cut, the cut belongs to the reader.)
std::string DosToAnsi(std::string_view dos);

// Longest line the reader hands out; the rest of a longer line is skipped.
inline constexpr std::size_t kMaxJobLine = 255;

// Splits a job's bytes into lines:
// - a line ends at LF; CR directly before LF belongs to the line end;
// - a CR not followed by LF is dropped and the next byte takes its place;
// - the job ends at the end of the bytes or at the first 0x1A (nothing after
//   it is read, the bytes before it on its line still form a line);
// - of each line the first kMaxJobLine bytes are kept, the rest is skipped;
// - the last line needs no line end; a line end right before the end of the
//   job does not open another (empty) line.
class JobReader {
 public:
  explicit JobReader(std::string bytes) : bytes_(std::move(bytes)) {}
  // The next line into *line; false when the job has ended (line untouched).
  bool NextLine(std::string& line);
  // True when no further line will come.
  bool AtEnd() const;

 private:
  std::string bytes_;
  std::size_t pos_ = 0;
  bool ended_ = false;
};

// One piece of a scanned line, in the order of the line.
struct ScanItem {
  enum class Kind { Text, Sequence };
  Kind kind = Kind::Text;
  std::string text;           // Text: the raw (DOS) bytes of the run, maybe empty
  std::uint8_t command = 0;   // Sequence: the command byte ('B', 'C', ...)
  std::uint8_t param = 0;     // Sequence: the parameter byte 0..255
  std::string barcode;        // Sequence 'C': the raw barcode bytes (may be
                              // shorter than param when the line ended)
  bool operator==(const ScanItem&) const = default;
};

// The lead pair that opens a control sequence.
inline constexpr char kLead1 = '\x1B';
inline constexpr char kLead2 = '\xFF';

// Cuts a line into text runs and control sequences.
// - A sequence is lead pair, command byte, parameter byte; for 'C' the
//   following param bytes (or fewer, up to the line end) are its text.
// - A text run is a stretch without a lead pair. ESC without 0xFF and 0xFF
//   without ESC are ordinary text.
// - An empty line gives one empty text run. In the renderers it turns a
//   pending page change into one that is owed: performed before whatever
//   comes next, dropped at the end of the job.
// - A lead pair with fewer than two bytes after it in the line is a sequence
//   cut off by the line end: it is ignored and ends the line.
std::vector<ScanItem> ScanLine(std::string_view line);

// The job file, opened for reading with a number of immediate retries (the
// host may still hold it), once and by descriptor (PlacedFile): a link, FIFO
// or folder under the job's name is never read. Closed by the destructor.
// The server opens it once per output and hands it to the renderer or the
// port, so what is deleted afterwards is the file that was read.
inline constexpr int kJobOpenAttempts = 10;

class JobFile {
 public:
  JobFile() = default;
  JobFile(const JobFile&) = delete;
  JobFile& operator=(const JobFile&) = delete;

  // Tries up to maxAttempts times in a row without pause; stops at the first
  // success. Returns whether the file is open. A name that is no regular
  // file is not tried again.
  bool open(const std::string& path, int maxAttempts);
  // Attempts made by the last open(), including the successful one.
  int attempts() const { return attempts_; }
  // errno of the last failed attempt (0 when none failed); ELOOP for a
  // symbolic link, EINVAL for anything else that is no regular file.
  int lastError() const { return lastError_; }
  // Reads the rest of the file; throws std::system_error on a read error.
  std::string readAll();
  void close() { file_.close(); }
  bool ok() const { return file_.ok(); }
  // The open descriptor (-1 when closed), owned by this object.
  int fd() const { return file_.fd(); }
  // Which file was opened (unknown when the open failed or after close()).
  const FileIdentity& identity() const { return file_.identity(); }

 private:
  PlacedFile file_;
  int attempts_ = 0;
  int lastError_ = 0;
};

}  // namespace dkx
