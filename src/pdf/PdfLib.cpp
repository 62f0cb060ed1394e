/*
 * Builds a PDF in memory, object by object, and saves it in EndDoc. BeginDoc opens the first page,
 * the drawing calls add operators to its content stream, NewPage closes one page and opens the
 * next, and EndDoc writes what the pages refer to, then the cross-reference table. Objects are
 * numbered as they are written, and several references are computed ahead of their objects, so the
 * order of writing must not change. Worker threads compress images into temporary files that
 * EndDoc reads back. The archival form adds font subsets, a colour profile, XMP metadata and
 * attachments.
 */
#include "pdf/PdfLib.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "platform/OutputFile.h"
#include "platform/TextCodec.h"

namespace dkx {

// SetPageSize uses the enum value as index, so the rows must stay in the order of TPdfPageSize.
// Width and height are in tenths of a millimetre; the last two columns are the same sizes in
// points with the fraction cut.
const PdfPageFormat kPdfPageFormats[6] = {
    {psA4_hoch, 2100, 2960, 595, 839}, {psA4_quer, 2960, 2100, 839, 595},
    {psA5_hoch, 1480, 2100, 419, 595}, {psA5_quer, 2100, 1480, 595, 419},
    {psA3_hoch, 2960, 4200, 839, 1190}, {psA3_quer, 4200, 2960, 1190, 839},
};

namespace {

constexpr std::size_t kMaxShortString = 255;
const char* const kBaseFonts[4] = {"Courier", "Courier-Bold", "Courier-Oblique", "Courier-BoldOblique"};

std::string Cut255(const std::string& s) { return s.size() > kMaxShortString ? s.substr(0, kMaxShortString) : s; }

std::string Num(long long v) { return std::to_string(v); }

// Backslash before "(", ")" and "\", the result cut to 255 bytes.
std::string EscapePdfString(const std::string& text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (char c : text) {
    if (c == '(' || c == ')' || c == '\\') out += '\\';
    out += c;
  }
  return Cut255(out);
}

// The escaped text in pieces of at most kMaxTextPerLine bytes, never
// separating a backslash from the byte it escapes; at least one piece.
constexpr std::size_t kMaxTextPerLine = 248;  // "(" + text + ") Tj" + CR LF = 255
// A piece is closed before the next byte would pass the limit, and an escaped byte counts as two.
// So 255 plain bytes give pieces of 248 and 7, while 255 parentheses are split into 124, 124 and
// 7. An empty text gives one empty piece and so one "() Tj" line.
std::vector<std::string> SplitEscaped(const std::string& text) {
  std::vector<std::string> parts(1);
  for (char c : text) {
    const bool special = c == '(' || c == ')' || c == '\\';
    const std::size_t need = special ? 2 : 1;
    if (parts.back().size() + need > kMaxTextPerLine) parts.emplace_back();
    if (special) parts.back() += '\\';
    parts.back() += c;
  }
  return parts;
}

// std::to_chars ignores the locale, so the separator is a point even where the system writes a
// comma, which PDF would not read as part of a number.
std::string FixedDecimals(double v, int decimals) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
  return std::string(buf, r.ptr);
}

// errno is read here, so nothing between the failed call and this one may change it.
[[noreturn]] void ThrowErrno(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// write() may take fewer bytes than asked or be interrupted by a signal, so the loop goes on from
// the bytes done so far.
void WriteAll(int fd, const std::string& bytes, const std::string& path) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      ThrowErrno("Fehler beim Schreiben von " + path);
    }
    done += static_cast<std::size_t>(n);
  }
}

// One clock for the TPdf objects made without a clock of their own. It is static, so it lasts
// until the program ends.
class SystemClockHolder {
 public:
  static const Clock& get() {
    static SystemClock clock;
    return clock;
  }
};

}  // namespace

// A parked image object: a file of its own in the system's temporary
// folder, removed when the object goes. The file is created at once (so a
// folder that cannot take it fails the Draw); its bytes may follow later,
// from a compression worker.
class TempImageFile {
 public:
  explicit TempImageFile(int index) {
    std::string tmpl =
        (std::filesystem::temp_directory_path() / ("~tmpim" + std::to_string(index) + "-XXXXXX")).string();
    // mkstemp replaces the X's in the buffer and opens the new file, so tmpl holds the real path
    // only after this call. If it fails, the constructor throws and the destructor, which would
    // unlink path_, does not run.
    fd_ = ::mkstemp(tmpl.data());
    if (fd_ < 0) ThrowErrno("Fehler beim Anlegen von " + tmpl);
    path_ = tmpl;
  }
  // Writes the image object and closes the file.
  void write(const std::string& bytes) {
    // The descriptor leaves the member first, so the destructor cannot close it a second time,
    // when the number may already belong to another file. An object can therefore be written only
    // once.
    const int fd = fd_;
    fd_ = -1;
    try {
      WriteAll(fd, bytes, path_);
    } catch (...) {
      ::close(fd);
      throw;
    }
    // Some file systems report a failed write only at close, so its result counts as well.
    if (::close(fd) != 0) ThrowErrno("Fehler beim Schreiben von " + path_);
  }
  // Also runs for a file that was never written, for example when submit fails in Draw; then the
  // descriptor is still open.
  ~TempImageFile() {
    if (fd_ >= 0) ::close(fd_);
    ::unlink(path_.c_str());
  }
  TempImageFile(const TempImageFile&) = delete;
  TempImageFile& operator=(const TempImageFile&) = delete;

  const std::string& path() const { return path_; }

  // Opens the file again by its path, since write has closed the descriptor. The worker must be
  // done by then, which EndDoc ensures by calling WaitForImages first.
  std::string read() const {
    int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) ThrowErrno("Fehler beim Lesen von " + path_);
    std::string out;
    char buf[65536];
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0) {
        if (errno == EINTR) continue;
        // close may change errno, which ThrowErrno reads afterwards.
        int e = errno;
        ::close(fd);
        errno = e;
        ThrowErrno("Fehler beim Lesen von " + path_);
      }
      if (n == 0) break;
      out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
  }

 private:
  std::string path_;
  int fd_ = -1;
};

// Compresses image samples on worker threads while the document goes on.
// Every image is compressed on its own, so the file is byte for byte the
// one the sequential writer makes; only the order of the work changes. At
// most kMaxWaiting images wait at a time (the caller blocks beyond that),
// so memory stays bounded however fast images come. The first error of a
// task is kept and thrown by wait().
class ImageCompressor {
 public:
  ImageCompressor() {
    // hardware_concurrency may return 0 when the number is unknown; that gives one worker.
    const unsigned cores = std::thread::hardware_concurrency();
    const unsigned n = cores > 1 ? std::min(cores, 2u) : 1u;
    for (unsigned i = 0; i < n; ++i) threads_.emplace_back([this] { work(); });
  }
  ~ImageCompressor() {
    {
      // stop_ changes under the mutex, so a worker that has just tested its condition cannot go to
      // sleep and miss the wake-up. Queued tasks are still run, since work returns only on an
      // empty queue, so the join can take as long as they do.
      std::lock_guard<std::mutex> lock(m_);
      stop_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : threads_) t.join();
  }
  ImageCompressor(const ImageCompressor&) = delete;
  ImageCompressor& operator=(const ImageCompressor&) = delete;

  // Tasks being run do not count as waiting, so with two workers up to six images can be held
  // besides the one being submitted.
  void submit(std::function<void()> task) {
    std::unique_lock<std::mutex> lock(m_);
    idle_.wait(lock, [this] { return queue_.size() < kMaxWaiting; });
    queue_.push_back(std::move(task));
    wake_.notify_one();
  }
  // Waits until every submitted task has finished; throws the first error.
  void wait() {
    std::unique_lock<std::mutex> lock(m_);
    // Both conditions are needed: a task being run has left the queue but is not finished.
    idle_.wait(lock, [this] { return queue_.empty() && running_ == 0; });
    if (error_) {
      // Taken out before it is thrown, so an error is reported once and does not turn up again in
      // the next document.
      std::exception_ptr e = error_;
      error_ = nullptr;
      std::rethrow_exception(e);
    }
  }

 private:
  static constexpr std::size_t kMaxWaiting = 4;

  void work() {
    std::unique_lock<std::mutex> lock(m_);
    for (;;) {
      wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping
      std::function<void()> task = std::move(queue_.front());
      queue_.pop_front();
      // Counted under the same lock that took the task from the queue, so wait never sees an empty
      // queue and no running task while this one is still to be done.
      ++running_;
      idle_.notify_all();
      // The task runs without the lock; otherwise submit and the other worker would stand still
      // during a compression.
      lock.unlock();
      std::exception_ptr failed;
      // An exception that left the thread's function would end the program, so it is kept for
      // wait.
      try {
        task();
      } catch (...) {
        failed = std::current_exception();
      }
      lock.lock();
      if (failed && !error_) error_ = failed;
      --running_;
      idle_.notify_all();
    }
  }

  // Guards the queue, the counter, the stop flag and the kept error.
  std::mutex m_;
  // Workers sleep on wake_. Both submit and wait sleep on idle_ with different conditions, which
  // is why it is signalled with notify_all.
  std::condition_variable wake_, idle_;
  std::deque<std::function<void()>> queue_;
  int running_ = 0;
  bool stop_ = false;
  std::exception_ptr error_;
  std::vector<std::thread> threads_;
};

// Writes two decimals but rounds large values to five significant digits: 100 gives "100.00",
// 1234.56 gives "1234.60", 12345.6 gives "12346.00" and 123456.7 gives "123460.00". A value that
// is not finite counts as 100 percent.
std::string FormatPdfScale(double value) {
  if (!std::isfinite(value)) return "100.00";
  double mag = std::fabs(value);
  // Below 1 the logarithm would be negative, or minus infinity for 0, so one digit is assumed
  // without it.
  int intDigits = mag < 1.0 ? 1 : static_cast<int>(std::floor(std::log10(mag))) + 1;
  if (intDigits <= 3) return FixedDecimals(value, 2);
  if (intDigits == 4) return FixedDecimals(value, 1) + "0";
  if (intDigits == 5) return FixedDecimals(value, 0) + ".00";
  // More than five places before the point: keep five significant digits.
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, 4);
  double rounded = 0;
  std::from_chars(buf, r.ptr, rounded);
  return FixedDecimals(rounded, 2);
}

namespace {

// Of a page's content, this much is kept before it is compressed.
constexpr std::size_t kContentPieceBytes = 64 * 1024;

}  // namespace

// On the heap: zlib's state points back at its z_stream.
struct ZlibStream::State {
  z_stream zs{};
  State() {
    // Level 9 is the strongest compression, and 15 window bits give the zlib header that
    // /FlateDecode expects.
    if (deflateInit2(&zs, 9, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
      throw std::runtime_error("zlib: deflateInit2 failed");
  }
  ~State() { deflateEnd(&zs); }
};

ZlibStream::ZlibStream() : state_(std::make_unique<State>()) {}

ZlibStream::~ZlibStream() = default;

// Each round grows out_ by 64 KB and cuts it back to what deflate wrote, so between calls out_
// holds compressed bytes only. Without a finish the loop ends once the input is used up and the
// last round left room; a full buffer means that more output may be pending. With Z_FINISH it runs
// until zlib reports the end of the stream.
void ZlibStream::deflateInto(std::string_view data, int flush) {
  constexpr std::size_t kStep = 64 * 1024;
  z_stream& zs = state_->zs;
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  int rc = Z_OK;
  do {
    const std::size_t at = out_.size();
    out_.resize(at + kStep);
    zs.next_out = reinterpret_cast<Bytef*>(out_.data() + at);
    zs.avail_out = kStep;
    rc = deflate(&zs, flush);
    out_.resize(at + kStep - zs.avail_out);
    // Z_BUF_ERROR is passed over, since it only says that a round could make no progress.
    if (rc == Z_STREAM_ERROR) throw std::runtime_error("zlib: deflate failed");
  } while (flush == Z_FINISH ? rc != Z_STREAM_END : (zs.avail_in > 0 || zs.avail_out == 0));
}

void ZlibStream::add(std::string_view data) {
  if (!data.empty()) deflateInto(data, Z_NO_FLUSH);
}

// Returns the output of the earlier add calls and the rest as one complete zlib stream, and leaves
// the object ready for the next. With an empty rest the stream still gets its ending.
std::string ZlibStream::finish(std::string_view rest) {
  deflateInto(rest, Z_FINISH);
  std::string whole;
  whole.swap(out_);
  reset();
  return whole;
}

// deflateReset keeps zlib's memory and settings, so the pages of a document share one State
// instead of allocating it for each page.
void ZlibStream::reset() {
  deflateReset(&state_->zs);
  out_.clear();
}

// Each call has a stream of its own, so workers can compress several images at once without
// sharing state.
std::string ZlibCompress(const std::string& data) { return ZlibStream().finish(data); }

TPdf::TPdf() : TPdf(SystemClockHolder::get()) {}

TPdf::TPdf(const Clock& clock) : clock_(clock) { SetPageSize(psA4_hoch); }

TPdf::~TPdf() {
  // The workers may still write into the parked files: stop them first.
  Compressor_.reset();
}

// There is no compressor before the first Draw, so this then returns at once. Otherwise it throws
// the first error of a worker.
void TPdf::WaitForImages() {
  if (Compressor_) Compressor_->wait();
}

void TPdf::SetFileName(const std::string& value) { FFileName = value; }
void TPdf::SetTitle(const std::string& value) { FTitel = Cut255(value); }

std::vector<std::string> TPdf::TempImagePaths() const {
  std::vector<std::string> out;
  for (const auto& t : TempImages) out.push_back(t->path());
  return out;
}

// 254 tenths of a millimetre make an inch of 72 points, and the fraction is cut, so 2960 gives
// 839.05 and then 839. WritePage reads the size in EndDoc, so the last size set becomes the
// MediaBox of every page.
void TPdf::SetPageSize(TPdfPageSize PageSize) {
  const PdfPageFormat& f = kPdfPageFormats[PageSize];
  PageWidth = f.width;
  PageHeight = f.height;
  PdfPageWidth = static_cast<std::int32_t>(PageWidth / 254.0 * 72.0);
  PdfPageHeight = static_cast<std::int32_t>(PageHeight / 254.0 * 72.0);
}

// A negative value leaves that border as it is; 0 is a real width.
void TPdf::SetBorder(std::int32_t RandL, std::int32_t RandR, std::int32_t RandO, std::int32_t RandU) {
  if (RandL >= 0) Rand_L = RandL;
  if (RandR >= 0) Rand_R = RandR;
  if (RandO >= 0) Rand_O = RandO;
  if (RandU >= 0) Rand_U = RandU;
}

// A line has at most 255 bytes with its CR LF, so the text may have 253; beyond that the tail is
// cut, line end included. Stream data is therefore appended to the target directly, and text
// operands are split beforehand by SplitEscaped.
void TPdf::WriteLine(std::string& target, const std::string& text) const {
  std::string line = text + "\r\n";
  if (line.size() > kMaxShortString) line.resize(kMaxShortString);
  target += line;
}

// TempStream is emptied here, so the previous object must have gone through AddObjectOffset
// before.
void TPdf::BeginObject() {
  ++CurrentObjectNum;
  TempStream.clear();
}

// The end of this object is the start of the next, so the value stored is the next object's
// offset. WriteHeader stores the first: "%PDF-1.4" with its line end has 10 bytes, so object 1
// starts at 10, and if it has 200 bytes, object 2 starts at 210. Entry k - 1 thus belongs to
// object k, provided that each object comes through here once and in order.
void TPdf::AddObjectOffset() {
  ObjectOffset += static_cast<std::int64_t>(TempStream.size());
  ObjectOffsetList.push_back(Num(ObjectOffset));
  PDF += TempStream;
}

void TPdf::WriteHeader() {
  CurrentObjectNum = 0;
  WriteLine(PDF, "%PDF-1.4");
  // Four bytes above 127 tell transfer programs that the file is binary.
  if (ArchivalDoc_) WriteLine(PDF, "%\xE2\xE3\xCF\xD3");
  ObjectOffset = static_cast<std::int64_t>(PDF.size());
  ObjectOffsetList.push_back(Num(ObjectOffset));
}

// Must be the first object, since the trailer names 1 0 R as /Info. The values are read now, so
// they have to be set before BeginDoc. In the archival form WriteArchivalObjects reads them again
// in EndDoc for the XMP packet; the two agree only if they stay unchanged in between.
void TPdf::WriteInfo() {
  BeginObject();
  // Read once, so that PdfDate and XmpDate give the same moment however long the document takes.
  CreatedAt_ = clock_.now();
  std::string date = FormatDateTime("yyyymmddhhnnss", CreatedAt_);
  if (ArchivalDoc_) {
    // Only values that are there, each as the XMP packet repeats it, and
    // the creation date as the modification date (the file is written once).
    WriteLine(TempStream, Num(CurrentObjectNum) + " 0 obj");
    WriteLine(TempStream, "<<");
    const std::pair<const char*, const std::string*> values[] = {
        {"/Producer ", &Producer}, {"/Author ", &Author},   {"/Creator ", &Creator},
        {"/Keywords ", &Keywords}, {"/Subject ", &Subject}, {"/Title ", &FTitel}};
    for (const auto& [key, value] : values)
      if (!value->empty()) WriteLine(TempStream, key + InfoString(*value));
    WriteLine(TempStream, "/CreationDate (" + PdfDate() + ")");
    WriteLine(TempStream, "/ModDate (" + PdfDate() + ")");
    WriteLine(TempStream, ">>");
    WriteLine(TempStream, "endobj");
    AddObjectOffset();
    return;
  }
  WriteLine(TempStream, Num(CurrentObjectNum) + " 0 obj");
  WriteLine(TempStream, "<<");
  WriteLine(TempStream, "/Producer (" + EscapePdfString(Producer) + ")");
  WriteLine(TempStream, "/Author (" + EscapePdfString(Author) + ")");
  WriteLine(TempStream, "/CreationDate (D:" + date + ")");
  WriteLine(TempStream, "/Creator (" + EscapePdfString(Creator) + ")");
  WriteLine(TempStream, "/Keywords (" + EscapePdfString(Keywords) + ")");
  WriteLine(TempStream, "/Subject (" + EscapePdfString(Subject) + ")");
  WriteLine(TempStream, "/Title (" + EscapePdfString(FTitel) + ")");
  WriteLine(TempStream, "/ModDate ()");
  WriteLine(TempStream, ">>");
  WriteLine(TempStream, "endobj");
  AddObjectOffset();
}

// The length is not known yet, so the dictionary points to the next object number, which
// EndContentStream fills. Each page thus takes two objects: after the information object 1, page k
// has its content in object 2k and the length in 2k + 1.
void TPdf::BeginContentStream() {
  BeginObject();
  const std::int32_t n = CurrentObjectNum;
  WriteLine(TempStream, Num(n) + " 0 obj");
  WriteLine(TempStream, "<< /Length " + Num(n + 1) + " 0 R");
  // Fixed for this page, so a change of FFileCompress in the middle of it cannot mix plain and
  // compressed data.
  ContentCompressed = FFileCompress;
  if (ContentCompressed) WriteLine(TempStream, "/Filter [/FlateDecode]");
  WriteLine(TempStream, " >>");
  StreamSize1 = static_cast<std::int64_t>(TempStream.size());
  WriteLine(TempStream, "stream");
  sTempStream.clear();
  ContentZ.reset();  // what an abandoned page left
}

void TPdf::WriteContent(const std::string& text) {
  WriteLine(sTempStream, text);
  // A compressed page goes to zlib in pieces of about 64 KB, so its plain operators do not pile up
  // in memory. Uncompressed, they stay in sTempStream until the page ends.
  if (ContentCompressed && sTempStream.size() >= kContentPieceBytes) {
    ContentZ.add(sTempStream);
    sTempStream.clear();
  }
}

void TPdf::EndContentStream() {
  if (ContentCompressed)
    TempStream += ContentZ.finish(sTempStream);
  else
    TempStream += sTempStream;
  sTempStream.clear();
  // The archival form ends the data with a line end, which the length
  // does not count.
  const std::int64_t eol = ArchivalDoc_ ? 2 : 0;
  if (ArchivalDoc_) TempStream += "\r\n";
  WriteLine(TempStream, "endstream");
  WriteLine(TempStream, "endobj");
  StreamSize2 = 6;
  AddObjectOffset();
  // Worked out from the finished object, which is still in TempStream. With their line ends
  // "stream" has 8 bytes, "endstream" 11 and "endobj" 8, together 27, which is StreamSize2 plus
  // 21. With 1000 bytes of data after a dictionary of 60: 1087 - 60 - 6 - 21 = 1000.
  const std::int64_t length = static_cast<std::int64_t>(TempStream.size()) - StreamSize1 - StreamSize2 - 21 - eol;

  BeginObject();
  WriteLine(TempStream, Num(CurrentObjectNum) + " 0 obj");
  WriteLine(TempStream, Num(length));
  WriteLine(TempStream, "endobj");
  AddObjectOffset();
}

void TPdf::BeginDoc() {
  FPageNumber = 1;
  CurrentSetPageObject = 0;
  NumberofImages = 0;
  CurrentObjectNum = 0;
  ObjectOffset = 0;
  FontNumber = 0;
  ObjectOffsetList.clear();
  PageNumberList.clear();
  FontNumberList.clear();
  PDF.clear();
  TempStream.clear();
  ImageStream.clear();
  try {
    // Workers write through bare pointers into TempImages, so they must be done before the files
    // are destroyed below.
    WaitForImages();
  } catch (...) {
    // an error of the abandoned document's images does not concern this one
  }
  TempImages.clear();  // images of an abandoned document
  // The list is emptied here and again after saving, so Attach belongs between BeginDoc and
  // EndDoc.
  Attachments_.clear();
  for (auto& used : UsedCodes_) used.reset();
  // The form is fixed for the document here.
  ArchivalDoc_ = Archival;
  if (ArchivalDoc_) LoadArchivalFiles();
  WriteHeader();
  WriteInfo();
  BeginContentStream();
}

// BeginDoc has already opened page 1, so this is called between pages; a call after the last one
// adds an empty page. Font, borders and position carry over.
void TPdf::NewPage() {
  ++FPageNumber;
  EndContentStream();
  BeginContentStream();
}

void TPdf::WriteOutlines() {
  BeginObject();
  OutLinesNum = CurrentObjectNum;
  WriteLine(TempStream, Num(CurrentObjectNum) + " 0 obj");
  WriteLine(TempStream, "<< /Type /Outlines");
  WriteLine(TempStream, "/Count 0");
  WriteLine(TempStream, ">>");
  WriteLine(TempStream, "endobj");
  AddObjectOffset();
}

// Runs when the last page is closed, because only then does UsedCodes_ hold all the bytes shown in
// each font, from which the subsets are made.
void TPdf::WriteFonts() {
  // Before the archival objects come the information, two objects per page, the outlines, four
  // fonts, the page tree, the resources, the images and one more object per page. With 2 pages and
  // 1 image that makes 15, so the base is 3 * 2 + 1 + 9 = 16.
  if (ArchivalDoc_) {
    // The archival objects begin where the standard layout has its catalog.
    ArchivalBase_ = 3 * FPageNumber + NumberofImages + 9;
    for (int i = 1; i <= 4; ++i) {
      const SubsetFont::Subset& sub = Subsets_[i - 1] = ArchFonts_[i - 1]->make(UsedCodes_[i - 1]);
      BeginObject();
      ++FontNumber;
      FontNumberList.push_back(Num(CurrentObjectNum));
      WriteLine(TempStream, Num(CurrentObjectNum) + " 0 obj");
      WriteLine(TempStream, "<< /Type /Font");
      WriteLine(TempStream, "/Subtype /Type1");
      WriteLine(TempStream, "/Name /F" + Num(i));
      WriteLine(TempStream, "/BaseFont /" + SubsetName(i - 1));
      WriteLine(TempStream, "/FirstChar " + Num(sub.firstChar));
      WriteLine(TempStream, "/LastChar " + Num(sub.lastChar));
      WriteLine(TempStream, "/Widths [");
      // Rows of 16 keep each line below the length at which WriteLine would cut it.
      for (std::size_t k = 0; k < sub.widths.size(); k += 16) {
        std::string row;
        for (std::size_t j = k; j < std::min(k + 16, sub.widths.size()); ++j)
          row += (j > k ? " " : "") + Num(sub.widths[j]);
        WriteLine(TempStream, row);
      }
      WriteLine(TempStream, "]");
      if (sub.differences.empty()) {
        WriteLine(TempStream, "/Encoding /WinAnsiEncoding");
      } else {
        WriteLine(TempStream, "/Encoding << /Type /Encoding /BaseEncoding /WinAnsiEncoding /Differences [");
        for (const auto& [code, name] : sub.differences) WriteLine(TempStream, Num(code) + " /" + name);
        WriteLine(TempStream, "] >>");
      }
      // Points ahead to an object that WriteArchivalObjects writes later, two for each style: with
      // a base of 16 the third font's descriptor is object 20.
      WriteLine(TempStream, "/FontDescriptor " + Num(ArchivalBase_ + 2 * (i - 1)) + " 0 R");
      WriteLine(TempStream, ">>");
      WriteLine(TempStream, "endobj");
      AddObjectOffset();
    }
    return;
  }
  for (int i = 1; i <= 4; ++i) {
    BeginObject();
    ++FontNumber;
    FontNumberList.push_back(Num(CurrentObjectNum));
    WriteLine(TempStream, Num(CurrentObjectNum) + " 0 obj");
    WriteLine(TempStream, "<< /Type /Font");
    WriteLine(TempStream, "/Subtype /Type1");
    WriteLine(TempStream, "/Name /F" + Num(i));
    WriteLine(TempStream, std::string("/BaseFont /") + kBaseFonts[i - 1]);
    WriteLine(TempStream, "/Encoding /WinAnsiEncoding");
    WriteLine(TempStream, ">>");
    WriteLine(TempStream, "endobj");
    AddObjectOffset();
  }
}

void TPdf::WritePages() {
  BeginObject();
  const std::int32_t n = CurrentObjectNum;
  ParentNum = n;
  WriteLine(TempStream, Num(n) + " 0 obj");
  WriteLine(TempStream, "<< /Type /Pages");
  WriteLine(TempStream, "/Kids [");
  // The resources and the images come between the page tree and the page objects: with the tree as
  // object 11 and one image, page 1 is 11 + 1 + 1 + 1 = 14. PageNumberList takes the numbers of
  // the content streams for WritePage.
  for (std::int32_t k = 1; k <= FPageNumber; ++k) {
    WriteLine(TempStream, Num(n + 1 + NumberofImages + k) + " 0 R");
    PageNumberList.push_back(Num(2 * k));
  }
  WriteLine(TempStream, "]");
  WriteLine(TempStream, "/Count " + Num(FPageNumber));
  WriteLine(TempStream, ">>");
  WriteLine(TempStream, "endobj");
  AddObjectOffset();
}

// One dictionary serves all pages. The images follow directly, so image i is object n + i; the
// font numbers come from WriteFonts, which must have run before.
void TPdf::WriteResources() {
  BeginObject();
  const std::int32_t n = CurrentObjectNum;
  ResourceNum = n;
  WriteLine(TempStream, Num(n) + " 0 obj");
  WriteLine(TempStream, "<< /ProcSet [ /PDF /Text /ImageC]");
  WriteLine(TempStream, "/XObject << ");
  for (std::int32_t i = 1; i <= NumberofImages; ++i)
    WriteLine(TempStream, "/Im" + Num(i) + " " + Num(n + i) + " 0 R");
  WriteLine(TempStream, ">>");
  WriteLine(TempStream, "/Font << ");
  for (int i = 1; i <= 4; ++i) WriteLine(TempStream, "/F" + Num(i) + " " + FontNumberList[i - 1] + " 0 R ");
  WriteLine(TempStream, ">>");
  WriteLine(TempStream, ">>");
  WriteLine(TempStream, "endobj");
  AddObjectOffset();
}

// The parked file holds the object from its dictionary to the end of the samples. The number line
// is added here, because it depends on the final number of pages, which Draw cannot know. The
// index starts at 1.
void TPdf::WriteImageObject(int index) {
  BeginObject();
  WriteLine(TempStream, Num(CurrentObjectNum) + " 0 obj");
  ImageStream = TempImages[static_cast<std::size_t>(index - 1)]->read();
  TempStream += ImageStream;
  ImageStream.clear();
  TempStream += "\r\n";
  WriteLine(TempStream, "endstream");
  WriteLine(TempStream, "endobj");
  AddObjectOffset();
}

// Each call takes the next page by counting CurrentSetPageObject up, so EndDoc sets it to 0 before
// the first.
void TPdf::WritePage() {
  BeginObject();
  ++CurrentSetPageObject;
  WriteLine(TempStream, Num(CurrentObjectNum) + " 0 obj");
  WriteLine(TempStream, "<< /Type /Page");
  WriteLine(TempStream, "/Parent " + Num(ParentNum) + " 0 R");
  WriteLine(TempStream, "/MediaBox [ 0 0 " + Num(PdfPageWidth) + " " + Num(PdfPageHeight) + "]");
  WriteLine(TempStream, "/Contents " + PageNumberList[static_cast<std::size_t>(CurrentSetPageObject - 1)] + " 0 R");
  WriteLine(TempStream, "/Resources " + Num(ResourceNum) + " 0 R");
  WriteLine(TempStream, ">>");
  WriteLine(TempStream, "endobj");
  AddObjectOffset();
}

void TPdf::WriteCatalog() {
  BeginObject();
  CatalogNum = CurrentObjectNum;
  WriteLine(TempStream, Num(CurrentObjectNum) + " 0 obj");
  WriteLine(TempStream, "<< /Type /Catalog");
  WriteLine(TempStream, "/Pages " + Num(ParentNum) + " 0 R");
  WriteLine(TempStream, "/Outlines " + Num(OutLinesNum) + " 0 R");
  if (ArchivalDoc_) {
    // Follows the order in WriteArchivalObjects: eight font objects, the profile, the XMP packet,
    // then a stream and a /Filespec for each attachment. With a base of 16 the profile is 24, the
    // packet 25, the first attachment's stream 26 and its /Filespec 27, to which /AF and the name
    // tree point.
    const std::int32_t icc = ArchivalBase_ + 8;
    WriteLine(TempStream, "/Metadata " + Num(icc + 1) + " 0 R");
    WriteLine(TempStream, "/OutputIntents [<< /Type /OutputIntent /S /GTS_PDFA1");
    WriteLine(TempStream, "/OutputConditionIdentifier (sRGB IEC61966-2.1) /Info (sRGB IEC61966-2.1)");
    WriteLine(TempStream, "/DestOutputProfile " + Num(icc) + " 0 R >>]");
    if (!Attachments_.empty()) {
      // Attachments_ is sorted by name, as the name tree wants its keys.
      const std::int32_t first = icc + 2;
      WriteLine(TempStream, "/AF [");
      for (std::size_t j = 0; j < Attachments_.size(); ++j)
        WriteLine(TempStream, Num(first + 2 * static_cast<std::int32_t>(j) + 1) + " 0 R");
      WriteLine(TempStream, "]");
      WriteLine(TempStream, "/Names << /EmbeddedFiles << /Names [");
      for (std::size_t j = 0; j < Attachments_.size(); ++j)
        WriteLine(TempStream, InfoString(Attachments_[j].fileName) + " " +
                                  Num(first + 2 * static_cast<std::int32_t>(j) + 1) + " 0 R");
      WriteLine(TempStream, "] >> >>");
    }
  }
  WriteLine(TempStream, ">>");
  WriteLine(TempStream, "endobj");
  AddObjectOffset();
}

void TPdf::WriteXref() {
  ++CurrentObjectNum;
  // Object 0, the head of the free list, is counted too, so 16 objects give a size of 17.
  const std::int32_t size = CurrentObjectNum;  // objects + 1
  TempStream.clear();
  WriteLine(TempStream, "xref");
  WriteLine(TempStream, "0 " + Num(size));
  WriteLine(TempStream, "0000000000 65535 f");
  for (std::int32_t k = 1; k < size; ++k) {
    const std::string& off = ObjectOffsetList[static_cast<std::size_t>(k - 1)];
    // The format wants entries of exactly 20 bytes with their line end, hence the zeros in front:
    // offset 210 becomes "0000000210 00000 n".
    WriteLine(TempStream, std::string(off.size() < 10 ? 10 - off.size() : 0, '0') + off + " 00000 n");
  }
  WriteLine(TempStream, "trailer");
  WriteLine(TempStream, "<< /Size " + Num(size));
  WriteLine(TempStream, "/Root " + Num(CatalogNum) + " 0 R");
  WriteLine(TempStream, "/Info 1 0 R");
  if (ArchivalDoc_) {
    // Made from the file's bytes (which hold its date and title), so equal
    // documents written at the same moment share it, and others do not.
    const std::string id = DocumentIdFor(PDF);
    WriteLine(TempStream, "/ID [<" + id + "> <" + id + ">]");
  }
  WriteLine(TempStream, ">>");
  WriteLine(TempStream, "startxref");
  // The last stored offset is the end of the last object, which is where the "xref" line starts.
  WriteLine(TempStream, ObjectOffsetList[static_cast<std::size_t>(size - 1)]);
  PDF += TempStream;
}

// The finished bytes go straight into a device or pipe if that is allowed, else out under
// FFileName, or, with NameTaken set, under a name that publishNew accepts.
void TPdf::SaveToFile() {
  struct stat st {};
  if (WriteIntoDevice && ::stat(FFileName.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    // A device or pipe takes the bytes as they come.
    int fd = ::open(FFileName.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) ThrowErrno("Datei kann nicht erstellt werden: " + FFileName);
    try {
      WriteAll(fd, PDF, FFileName);
    } catch (...) {
      ::close(fd);
      throw;
    }
    if (::close(fd) != 0) ThrowErrno("Fehler beim Schreiben von " + FFileName);
    return;
  }
  OutputFile out(FFileName);
  out.write(PDF);
  if (!NameTaken) {
    out.publishReplacing(FFileName);
    return;
  }
  // Bounded: a folder whose every name is taken ends in an error, not a loop.
  for (int attempt = 0; attempt < 100000; ++attempt) {
    // When publishNew returns false, NameTaken proposes another name; an empty or unchanged answer
    // ends the search with the error below. FFileName ends up as the name that was used.
    if (out.publishNew(FFileName)) return;
    std::string next = NameTaken(FFileName);
    if (next.empty() || next == FFileName) break;
    FFileName = next;
  }
  throw std::system_error(EEXIST, std::generic_category(), "Datei existiert bereits: " + FFileName);
}

// The order of these calls fixes the numbers that the methods compute ahead. With 2 pages and 1
// image the standard form has the information as 1, contents and lengths 2 to 5, outlines 6, fonts
// 7 to 10, page tree 11, resources 12, the image 13, pages 14 and 15 and the catalog 16. If a step
// throws, the parked files stay until the next BeginDoc or the destructor.
void TPdf::EndDoc() {
  WaitForImages();  // every image object is in its file, or its error is thrown
  EndContentStream();
  WriteOutlines();
  WriteFonts();
  WritePages();
  WriteResources();
  for (std::int32_t i = 1; i <= NumberofImages; ++i) WriteImageObject(i);
  CurrentSetPageObject = 0;
  for (std::int32_t k = 1; k <= FPageNumber; ++k) WritePage();
  if (ArchivalDoc_) WriteArchivalObjects();
  WriteCatalog();
  WriteXref();
  WriteLine(PDF, "%%EOF");
  SaveToFile();
  TempImages.clear();
  Attachments_.clear();
}

// Adds the left or upper border and rounds to the nearest point: X = 254 with a border of 100
// gives 354 / 254 * 72 = 100.35, so 100. y still counts from the top; callers subtract it from
// PdfPageHeight, because PDF counts upwards from the bottom.
void TPdf::ToPdfPoint(std::int32_t X, std::int32_t Y, long& x, long& y) const {
  x = std::lround((static_cast<double>(X) + Rand_L) / 254.0 * 72.0);
  y = std::lround((static_cast<double>(Y) + Rand_O) / 254.0 * 72.0);
}

void TPdf::MoveTo(std::int32_t X, std::int32_t Y) {
  AktXPos = X;
  AktYPos = Y;
}

// Each segment is stroked as a path of its own, starting from the position that MoveTo or the
// previous LineTo left.
void TPdf::LineTo(std::int32_t X, std::int32_t Y) {
  long x0, y0, x1, y1;
  ToPdfPoint(AktXPos, AktYPos, x0, y0);
  ToPdfPoint(X, Y, x1, y1);
  WriteContent(Num(x0) + " " + Num(PdfPageHeight - y0) + " m");
  WriteContent(Num(x1) + " " + Num(PdfPageHeight - y1) + " l");
  WriteContent(Num(FLineWidth) + " w");
  WriteContent("S");
  AktXPos = X;
  AktYPos = Y;
}

// Four separate strokes without a fill; the position afterwards is (x2, y2).
void TPdf::Rectangle(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2) {
  MoveTo(x2, y2);
  LineTo(x1, y2);
  LineTo(x1, y1);
  LineTo(x2, y1);
  LineTo(x2, y2);
}

void TPdf::TextOut(std::int32_t X, std::int32_t Y, const std::string& Text) {
  long x, y;
  ToPdfPoint(X, Y, x, y);
  WriteContent("BT");
  WriteContent("/F" + Num(FPDFFont.Name + 1) + " " + Num(FPDFFont.Size) + " Tf");
  // BT resets the text position, so Td counts from the page's lower left corner. Y = 254 without a
  // border on A4 portrait gives 839 - 72 = 767.
  WriteContent(Num(x) + " " + Num(PdfPageHeight - y) + " Td");
  WriteContent(FormatPdfScale(FontScale) + " Tz");
  // A string operand line holds at most kMaxTextPerLine escaped bytes; a
  // longer text goes on in further Tj lines (each continues where the last
  // one ended), so no line is cut and every byte of the text is shown.
  WriteTextOperands(Cut255(Text));
  WriteContent("ET");
}

void TPdf::MemoOut(std::int32_t X, std::int32_t Y, const std::vector<std::string>& Memo) {
  long x, y;
  ToPdfPoint(X, Y, x, y);
  WriteContent("BT");
  WriteContent("/F" + Num(FPDFFont.Name + 1) + " " + Num(FPDFFont.Size) + " Tf");
  WriteContent(Num(x) + " " + Num(PdfPageHeight - y) + " Td");
  for (const std::string& line : Memo) {
    // Escaped like TextOut, so that a lone parenthesis cannot break the page.
    WriteTextOperands(Cut255(line));
    // Moves down 12.5 points from the start of the current line, whatever the font size: a memo
    // starting at 767 goes on at 754.5 and 742. There is no page break, so the caller has to see
    // that the lines fit.
    WriteContent("0 -12.5 TD");
  }
  WriteContent("ET");
}

void TPdf::WriteTextOperands(const std::string& text) {
  if (ArchivalDoc_) {
    // The bytes are noted before escaping. WriteFonts makes the embedded subset from these alone,
    // so text written to a page by another way could lack its glyphs.
    std::bitset<256>& used = UsedCodes_[FPDFFont.Name & 3];
    for (char c : text) used.set(static_cast<unsigned char>(c));
  }
  for (const std::string& part : SplitEscaped(text)) WriteContent("(" + part + ") Tj");
}

void TPdf::Draw(std::int32_t X, std::int32_t Y, const RgbBitmap& ABitmap) {
  const int width = ABitmap.empty() ? 0 : ABitmap.width;
  const int height = ABitmap.empty() ? 0 : ABitmap.height;
  long x, y;
  ToPdfPoint(X, Y, x, y);

  const std::int32_t i = NumberofImages + 1;
  // One pixel counts as a tenth of a millimetre, so 254 pixels are 72 points wide; the fraction is
  // cut.
  const double factor = 72.0 / 254.0;
  const auto w = static_cast<long>(width * factor);
  const auto h = static_cast<long>(height * factor);

  // Samples: rows top to bottom, red, green, blue, no padding.
  std::string samples(ABitmap.pixels.begin(),
                      ABitmap.pixels.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(width) * height * 3));

  // The file is created here, so a folder that cannot take it fails this
  // Draw; the samples are compressed and written by a worker meanwhile.
  // EndDoc waits for them, and a failed write fails EndDoc.
  if (!Compressor_) Compressor_ = std::make_unique<ImageCompressor>();
  TempImages.push_back(std::make_unique<TempImageFile>(i));
  // The file object stays in place when TempImages grows, since the vector holds only owning
  // pointers to it.
  TempImageFile* file = TempImages.back().get();
  const bool compress = FFileCompress;
  // The worker gets its values as copies and does not touch the TPdf, which goes on changing
  // meanwhile.
  auto task = [file, i, width, height, compress, hook = ImageWorkerHookForTest, samples = std::move(samples)] {
    if (hook) hook(i);
    const std::string data = compress ? ZlibCompress(samples) : samples;
    std::string object;
    auto line = [&object](const std::string& text) { object += text + "\r\n"; };
    line("<< /Type /XObject");
    line("/Subtype /Image");
    line("/Width " + Num(width));
    line("/Height " + Num(height));
    line("/ColorSpace /DeviceRGB");
    line("/BitsPerComponent 8");
    line("/Length " + Num(static_cast<long long>(data.size())));
    line("/Name /Im" + Num(i));
    if (compress) line("/Filter [/FlateDecode]");
    line(">>");
    line("stream");
    object += data;
    file->write(object);
  };
  try {
    Compressor_->submit(std::move(task));
  } catch (...) {
    // Keeps TempImages in step with NumberofImages; WriteImageObject looks for image i at position
    // i - 1.
    TempImages.pop_back();
    throw;
  }

  // Placed only once the image is parked, so a failed Draw leaves no
  // reference to a missing image.
  NumberofImages = i;
  // q and Q confine the matrix to this image; without them it would also scale what follows on the
  // page.
  WriteContent("q");
  // An image fills the unit square, which this matrix scales and moves by its lower left corner.
  // 254 by 127 pixels at 0, 0 without borders on A4 portrait give "72 0 0 36 0 803 cm".
  WriteContent(Num(w) + " 0 0 " + Num(h) + " " + Num(x) + " " + Num(PdfPageHeight - y - h) + " cm");
  WriteContent("/Im" + Num(i) + " Do");
  WriteContent("Q");
}

// ---- Archival form ----

namespace {

// 64-bit FNV-1a, continued from h.
std::uint64_t Fnv1a(std::string_view data, std::uint64_t h) {
  for (char c : data) {
    // Without the cast, a byte above 127 could be extended with its sign and change the upper bits
    // too.
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ULL;
  }
  return h;
}

std::string Hex64(std::uint64_t v) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out(16, '0');
  // Filled from the right, so the result keeps its 16 digits: 255 gives "00000000000000FF".
  for (int i = 15; i >= 0; --i, v >>= 4) out[static_cast<std::size_t>(i)] = digits[v & 15];
  return out;
}

// A PDF name for a MIME type: "text/xml" becomes "text#2Fxml".
std::string NameToken(const std::string& text) {
  std::string out;
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    // The range test comes first, so a 0 byte does not reach strchr, which would find it as the
    // end of the string.
    if (u > 0x20 && u < 0x7F && !std::strchr("#/()<>[]{}%", c)) {
      out += c;
    } else {
      static const char digits[] = "0123456789ABCDEF";
      out += '#';
      out += digits[u >> 4];
      out += digits[u & 15];
    }
  }
  return out;
}

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The UTC offset of a local date-time as "+01'00'" (PDF) or "+01:00" (XMP).
std::string ZoneOffset(TDateTime local, bool xmp) {
  // Reads the local time as if it were UTC; 25569 is 1 January 1970 in TDateTime's days.
  // Subtracting the true Unix time leaves the zone's offset: noon in a zone one hour ahead is
  // 43200 against 39600 seconds into the day, so 3600, written "+01:00" for XMP.
  const double localSeconds = std::floor((local - 25569.0) * 86400.0 + 0.5);
  const long offset = static_cast<long>(localSeconds) - static_cast<long>(UnixFromDateTime(local));
  if (offset == 0) return "Z";
  const long minutes = std::labs(offset) / 60;
  char buf[16];
  std::snprintf(buf, sizeof buf, xmp ? "%c%02ld:%02ld" : "%c%02ld'%02ld'", offset < 0 ? '-' : '+', minutes / 60,
                minutes % 60);
  return buf;
}

}  // namespace

std::string TPdf::DocumentIdFor(const std::string& bytes) {
  // Two hashes of the same bytes with different start values give 32 hex digits, that is 16 bytes.
  return Hex64(Fnv1a(bytes, 0xcbf29ce484222325ULL)) + Hex64(Fnv1a(bytes, 0x84222325cbf29ce4ULL));
}

void TPdf::LoadArchivalFiles() {
  // The files are read anew for each document, so changed paths take effect at the next BeginDoc.
  for (auto& f : ArchFonts_) f.reset();
  for (int i = 0; i < 4; ++i) {
    try {
      ArchFonts_[i] = std::make_unique<SubsetFont>(ArchivalFiles.fonts[i]);
    } catch (const std::exception& e) {
      // Whatever the font reader throws becomes the one type that says the archival form cannot be
      // made; the message is kept.
      throw PdfaUnavailable(e.what());
    }
  }
  // An unreadable file comes back empty and fails the size test below, which also keeps compare
  // from starting beyond the end of a short one.
  IccProfile_ = ReadWholeFile(ArchivalFiles.iccProfile);
  // An ICC profile starts with its size and has "acsp" at byte 36.
  if (IccProfile_.size() < 128 || IccProfile_.compare(36, 4, "acsp") != 0)
    throw PdfaUnavailable("Farbprofil " + ArchivalFiles.iccProfile + " nicht lesbar");
}

void TPdf::Attach(PdfAttachment file) {
  if (!ArchivalDoc_) throw std::logic_error("Dateianhänge gibt es nur im Archivformat");
  // Inserting at the place found keeps the list sorted, and an equal name would stand exactly
  // there. Names are the keys of the /EmbeddedFiles tree, so no two may be equal.
  auto at = std::lower_bound(Attachments_.begin(), Attachments_.end(), file.fileName,
                             [](const PdfAttachment& a, const std::string& name) { return a.fileName < name; });
  if (at != Attachments_.end() && at->fileName == file.fileName)
    throw std::logic_error("Dateianhang " + file.fileName + " doppelt");
  Attachments_.insert(at, std::move(file));
}

std::string TPdf::InfoString(const std::string& value) const {
  // The result carries its own delimiters, so callers add none.
  const std::string text = Cut255(value);
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    return "(" + EscapePdfString(text) + ")";
  // Beyond ASCII the information strings' own encoding and Windows-1252
  // part: UTF-16 says every character as the XMP packet does.
  std::string hex = "<FEFF";
  static const char digits[] = "0123456789ABCDEF";
  for (char c : text) {
    // Windows-1252 characters lie below U+10000, so four hex digits, high byte first, are enough:
    // byte E4 gives "<FEFF00E4>".
    const char32_t u = Cp1252CodePoint(static_cast<unsigned char>(c));
    for (int shift = 12; shift >= 0; shift -= 4) hex += digits[(u >> shift) & 15];
  }
  return hex + ">";
}

std::string TPdf::PdfDate() const {
  return "D:" + FormatDateTime("yyyymmddhhnnss", CreatedAt_) + ZoneOffset(CreatedAt_, false);
}

std::string TPdf::XmpDate() const {
  return FormatDateTime("yyyy-mm-ddThh:nn:ss", CreatedAt_) + ZoneOffset(CreatedAt_, true);
}

std::string TPdf::SubsetName(int font) const {
  // The tag depends only on the style and the bytes used, so WriteFonts and WriteArchivalObjects
  // get the same name as long as no text is added in between. Six capitals and a plus sign mark a
  // subset in PDF.
  std::uint64_t h = Fnv1a(UsedCodes_[font].to_string(), 0xcbf29ce484222325ULL + static_cast<unsigned>(font));
  std::string tag;
  for (int i = 0; i < 6; ++i, h /= 26) tag += static_cast<char>('A' + h % 26);
  return tag + "+" + ArchFonts_[font]->postScriptName();
}

// The dictionary comes without its brackets and goes through one WriteLine, so it has to fit that
// limit even if it holds a line end. /Length counts the stored bytes, without the line end before
// "endstream".
void TPdf::WriteStreamObject(const std::string& dictionary, const std::string& data, bool mayCompress) {
  BeginObject();
  const bool compress = FFileCompress && mayCompress;
  const std::string stored = compress ? ZlibCompress(data) : data;
  WriteLine(TempStream, Num(CurrentObjectNum) + " 0 obj");
  WriteLine(TempStream, "<< " + dictionary);
  WriteLine(TempStream, "/Length " + Num(static_cast<long long>(stored.size())));
  if (compress) WriteLine(TempStream, "/Filter [/FlateDecode]");
  WriteLine(TempStream, ">>");
  WriteLine(TempStream, "stream");
  TempStream += stored;
  TempStream += "\r\n";
  WriteLine(TempStream, "endstream");
  WriteLine(TempStream, "endobj");
  AddObjectOffset();
}

void TPdf::WriteArchivalObjects() {
  // References already written rely on this number; if it were off, they would point at the wrong
  // objects, so the document is given up instead.
  if (CurrentObjectNum + 1 != ArchivalBase_) throw std::logic_error("PDF: Objektnummern verschoben");
  for (int i = 0; i < 4; ++i) {
    const SubsetFont& font = *ArchFonts_[i];
    const SubsetFont::Subset& sub = Subsets_[i];
    BeginObject();
    WriteLine(TempStream, Num(CurrentObjectNum) + " 0 obj");
    WriteLine(TempStream, "<< /Type /FontDescriptor");
    WriteLine(TempStream, "/FontName /" + SubsetName(i));
    // Fixed pitch, the standard Latin set, and italic for the slanted styles.
    WriteLine(TempStream, "/Flags " + Num(1 + 32 + (font.italicAngle != 0 ? 64 : 0)));
    WriteLine(TempStream, "/FontBBox [" + Num(font.bbox[0]) + " " + Num(font.bbox[1]) + " " + Num(font.bbox[2]) + " " +
                              Num(font.bbox[3]) + "]");
    WriteLine(TempStream, "/ItalicAngle " + FixedDecimals(font.italicAngle, 1));
    WriteLine(TempStream, "/Ascent " + Num(font.ascent));
    WriteLine(TempStream, "/Descent " + Num(font.descent));
    WriteLine(TempStream, "/CapHeight " + Num(font.capHeight));
    WriteLine(TempStream, "/StemV 80");
    // A long string goes on over lines: a backslash before a line end
    // continues it.
    std::string charSet = "/CharSet (";
    // 450 bytes go out as 200, 200 and 50. The last piece stays in charSet for the closing line,
    // and an empty set gives "/CharSet ()".
    for (std::size_t k = 0; k < sub.charSet.size(); k += 200) {
      charSet += sub.charSet.substr(k, 200);
      if (k + 200 < sub.charSet.size()) {
        WriteLine(TempStream, charSet + "\\");
        charSet.clear();
      }
    }
    WriteLine(TempStream, charSet + ")");
    // The font program must follow directly, since its number is taken as the next one.
    WriteLine(TempStream, "/FontFile3 " + Num(CurrentObjectNum + 1) + " 0 R");
    WriteLine(TempStream, ">>");
    WriteLine(TempStream, "endobj");
    AddObjectOffset();
    WriteStreamObject("/Subtype /Type1C", sub.program);
  }
  // /N is the number of colour components, three for RGB.
  WriteStreamObject("/N 3", IccProfile_);

  XmpValues xmp;
  xmp.part = Attachments_.empty() ? 1 : 3;
  xmp.title = Cp1252ToUtf8(FTitel);
  // Cut first and converted afterwards, on the same bytes that InfoString cuts, so both places
  // hold the same text. SetTitle has already cut the title.
  xmp.author = Cp1252ToUtf8(Cut255(Author));
  xmp.subject = Cp1252ToUtf8(Cut255(Subject));
  xmp.keywords = Cp1252ToUtf8(Cut255(Keywords));
  xmp.creator = Cp1252ToUtf8(Cut255(Creator));
  xmp.producer = Cp1252ToUtf8(Cut255(Producer));
  xmp.createDate = XmpDate();
  xmp.extension = XmpExtension;
  // Unfiltered, so that any reader of the file's bytes finds the packet.
  WriteStreamObject("/Type /Metadata /Subtype /XML", BuildXmp(xmp), false);

  for (const PdfAttachment& a : Attachments_) {
    const std::string modified =
        "D:" + FormatDateTime("yyyymmddhhnnss", a.modified != 0 ? a.modified : CreatedAt_) +
        ZoneOffset(a.modified != 0 ? a.modified : CreatedAt_, false);
    WriteStreamObject("/Type /EmbeddedFile /Subtype /" + NameToken(a.mimeType) + "\r\n/Params << /Size " +
                          Num(static_cast<long long>(a.data.size())) + " /CreationDate (" + PdfDate() +
                          ") /ModDate (" + modified + ") >>",
                      a.data);
    // The stream's number, kept before BeginObject counts on, for the /Filespec that follows.
    const std::int32_t file = CurrentObjectNum;
    BeginObject();
    WriteLine(TempStream, Num(CurrentObjectNum) + " 0 obj");
    WriteLine(TempStream, "<< /Type /Filespec");
    WriteLine(TempStream, "/F " + InfoString(a.fileName) + " /UF " + InfoString(a.fileName));
    WriteLine(TempStream, "/EF << /F " + Num(file) + " 0 R /UF " + Num(file) + " 0 R >>");
    if (!a.description.empty()) WriteLine(TempStream, "/Desc " + InfoString(a.description));
    WriteLine(TempStream, "/AFRelationship /" + NameToken(a.relationship));
    WriteLine(TempStream, ">>");
    WriteLine(TempStream, "endobj");
    AddObjectOffset();
  }
}

}  // namespace dkx
