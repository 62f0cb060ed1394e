#pragma once
// PdfLib: a small writer of PDF 1.4 files.
//
// One TPdf builds one document at a time, entirely in memory, and writes it
// to FileName in one piece at EndDoc. Pages share one resource dictionary
// with four Courier fonts (WinAnsiEncoding, nothing embedded); page contents
// and image samples are zlib-compressed when Compress is on.
//
// Units: every position and size a caller hands in (page size, margins, X
// and Y of the drawing operations) is an integer in 0.1 mm, measured from
// the top-left corner of the area inside the left and top margins, y growing
// downwards. The file is written in points, origin bottom-left. Line width
// and font size are in points already.
//
// Text: every string the writer stores or draws is a Windows-1252 byte
// string of at most 255 bytes; longer values are cut.
//
// Calling order: settings (FileName, Title, Compress, SetPageSize,
// SetBorder, Font, LineWidth, FontScale), BeginDoc, drawing operations and
// NewPage, EndDoc. The page size is fixed before BeginDoc: the MediaBox of
// every page is the one in force at EndDoc.
//
// Images placed with Draw wait in temporary files of their own (unique
// names in the system's temporary folder) until EndDoc copies them into the
// file. Their samples are compressed on up to two worker threads while the
// caller goes on drawing; each image is compressed on its own, so the file
// is byte for byte the same as if it had been done in line, and EndDoc
// waits for the workers before it assembles the file. The writer owns these files: they are removed after EndDoc, when a
// new document is begun, and when the writer is destroyed, so an abandoned
// document (an exception between BeginDoc and EndDoc) leaves nothing behind.
//
// Numbers are written locale-independently: a German locale never turns the
// scaling "100.00" into "100,00".
//
// Output: EndDoc writes the file under a hidden temporary name in the
// target folder, flushes it and only then gives it its name (OutputFile), so
// a reader never sees a half-written PDF. By default a file of that name is
// replaced; with NameTaken set the name is claimed without replacing (see
// there). With WriteIntoDevice set, a target that is not a regular file (a
// device such as /dev/null, a pipe) is written in place; otherwise whatever
// lies under the name (a folder, a link, a FIFO) is never opened: a counted
// name counts it as taken, a replacing one replaces it or fails (a folder).
// The file name is used whole: a path the system cannot
// take is an error, never cut.
//
// Archival form (Archival set before BeginDoc): the same pages, the same
// text operators, but every font embedded (a free monospaced font with
// Courier's advances, each style cut to the glyphs the document shows, with
// /Widths from the font program), an sRGB output intent, XMP metadata that
// repeats the information dictionary, a binary comment after the header, an
// end of line before every "endstream" and an /ID in the trailer. Files
// attached with Attach are embedded as associated files and the XMP then
// declares part 3. The extra objects follow the page objects, so the
// numbers of the standard layout hold up to the last page object; the
// catalog comes last. Without Archival not a byte of the file changes.
//
// Failures: file errors (a temporary file or the output file that cannot be
// written) are thrown as std::system_error; nothing of a partially written
// output file is left when the exception leaves EndDoc. In the archival
// form BeginDoc reads the font and profile files first and throws
// PdfaUnavailable when one cannot be had, before anything is begun.
// Nothing else is checked.
#include <bitset>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pdf/PdfArchival.h"
#include "pdf/SubsetFont.h"
#include "platform/Bitmap.h"
#include "platform/Clock.h"

namespace dkx {

enum TPdfPageSize : std::uint8_t { psA4_hoch, psA4_quer, psA5_hoch, psA5_quer, psA3_hoch, psA3_quer };

// Selects the font resource: poCourier -> /F1, poCourierFett -> /F2,
// poCourierKursiv -> /F3 (oblique), poCourierFettKursiv -> /F4.
enum TPdfFontName : std::uint8_t { poCourier, poCourierFett, poCourierKursiv, poCourierFettKursiv };

struct TPDFFont {
  TPdfFontName Name = poCourier;
  std::int32_t Size = 12;  // points
};

// Sizes of one page format: 0.1 mm and the MediaBox in points.
struct PdfPageFormat {
  TPdfPageSize size;
  std::int32_t width, height;        // 0.1 mm
  std::int32_t pdfWidth, pdfHeight;  // points, truncated
};
extern const PdfPageFormat kPdfPageFormats[6];

// FontScale as written before " Tz": rounded to at most 5 significant digits
// and at most 2 decimals, always two decimals and a "." (100 -> "100.00").
std::string FormatPdfScale(double value);

// One zlib stream (level 9, 15-bit window, memory level 8, default strategy)
// holding all of data.
std::string ZlibCompress(const std::string& data);

// The same stream made from data given in pieces: the bytes are those of
// ZlibCompress of all pieces together. A page's content is compressed this
// way as it grows, so its end costs no more than its last piece.
class ZlibStream {
 public:
  ZlibStream();
  ~ZlibStream();
  ZlibStream(const ZlibStream&) = delete;
  ZlibStream& operator=(const ZlibStream&) = delete;
  void add(std::string_view data);
  // The whole stream, rest included; the object begins a new one after it.
  std::string finish(std::string_view rest);
  // Drops what was given so far and begins a new stream.
  void reset();

 private:
  void deflateInto(std::string_view data, int flush);
  struct State;
  std::unique_ptr<State> state_;
  std::string out_;
};

class TempImageFile;
class ImageCompressor;

class TPdf {
 public:
  // The clock gives the creation date written at BeginDoc; it must outlive
  // the writer. Without one the system clock is used.
  TPdf();
  explicit TPdf(const Clock& clock);
  ~TPdf();
  TPdf(const TPdf&) = delete;
  TPdf& operator=(const TPdf&) = delete;

  // Document lifecycle.
  void SetPageSize(TPdfPageSize PageSize);
  // Each argument >= 0 replaces its margin; a negative one keeps it.
  void SetBorder(std::int32_t RandL, std::int32_t RandR, std::int32_t RandO, std::int32_t RandU);
  void BeginDoc();
  void NewPage();
  // Completes the document, writes it to FileName (created or overwritten)
  // and removes the temporary image files.
  void EndDoc();

  // Drawing operations on the open page (positions in 0.1 mm).
  void MoveTo(std::int32_t X, std::int32_t Y);
  void LineTo(std::int32_t X, std::int32_t Y);
  void Rectangle(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2);
  // Text with its baseline starting at (X, Y); "(", ")" and "\" are escaped.
  // An escaped text of more than 248 bytes is written as several string
  // operands in a row, so that no line of the page exceeds 255 bytes.
  void TextOut(std::int32_t X, std::int32_t Y, const std::string& Text);
  // One line of text per entry, the first at (X, Y), 12.5 points apart;
  // escaped and split like TextOut, without the "Tz" scaling line.
  void MemoOut(std::int32_t X, std::int32_t Y, const std::vector<std::string>& Memo);
  // The bitmap with its top-left corner at (X, Y), one pixel per 0.1 mm.
  void Draw(std::int32_t X, std::int32_t Y, const RgbBitmap& ABitmap);

  // Properties.
  // The target; after EndDoc the name the file was actually written under.
  const std::string& FileName() const { return FFileName; }
  void SetFileName(const std::string& value);
  // When set, EndDoc never replaces an existing file: when FileName is taken
  // (by another writer in the same folder) it calls NameTaken with the taken
  // name and tries the name returned; an empty answer fails EndDoc.
  std::function<std::string(const std::string& taken)> NameTaken;
  // A device or pipe under FileName takes the bytes as they come (the
  // command-line converter's target); off for the server's output folders.
  bool WriteIntoDevice = false;
  const std::string& Title() const { return FTitel; }
  void SetTitle(const std::string& value);
  std::int32_t PageNumber() const { return FPageNumber; }
  std::int32_t LineWidth() const { return FLineWidth; }
  void SetLineWidth(std::int32_t value) { FLineWidth = value; }
  TPDFFont& Font() { return FPDFFont; }
  const TPDFFont& Font() const { return FPDFFont; }
  void SetFont(const TPDFFont& value) { FPDFFont = value; }
  bool Compress() const { return FFileCompress; }
  void SetCompress(bool value) { FFileCompress = value; }

  // The file as built so far; after EndDoc exactly the bytes written.
  const std::string& Data() const { return PDF; }
  // The trailer's /ID of an archival file whose bytes before the
  // cross-reference table are |bytes| (32 hex digits).
  static std::string DocumentIdFor(const std::string& bytes);
  // Paths of the temporary image files of the current document.
  std::vector<std::string> TempImagePaths() const;
  // Test hook, empty in the program: each Draw takes a copy, and its worker
  // calls it with the image's number before it compresses the samples.
  // Tests hold one image back with it so that later ones finish first.
  std::function<void(std::int32_t image)> ImageWorkerHookForTest;

  // The archival form (see the head of this file); set before BeginDoc.
  bool Archival = false;
  // Where the archival form finds its font and profile files.
  PdfArchivalFiles ArchivalFiles = DefaultArchivalFiles();
  // Embeds a file into the document under construction (between BeginDoc
  // and EndDoc of an archival document; it goes with that document).
  // Throws std::logic_error when the document was not begun archival.
  void Attach(PdfAttachment file);
  // rdf:Description elements the caller adds to the XMP packet (the
  // extension schema of attached data and its properties), verbatim.
  std::string XmpExtension;

  // Information values (written into object 1).
  std::string Author = "KORVAL";
  std::string Creator = "KORVAL";
  std::string Keywords;
  std::string Subject;
  std::string Producer = "KORVAL PDF-Creator";

  // Page size in 0.1 mm, margins in 0.1 mm, pen position, text scaling in %.
  std::int32_t PageWidth = 0;
  std::int32_t PageHeight = 0;
  std::int32_t Rand_L = 15;
  std::int32_t Rand_R = 15;
  std::int32_t Rand_O = 15;
  std::int32_t Rand_U = 120;
  std::int32_t AktXPos = 0;
  std::int32_t AktYPos = 0;
  double FontScale = 100.0;

 private:
  void WriteLine(std::string& target, const std::string& text) const;
  // A line of the page's content; compressed in pieces as the page grows.
  void WriteContent(const std::string& text);
  void AddObjectOffset();
  void BeginObject();
  void WriteHeader();
  void WriteInfo();
  void BeginContentStream();
  void EndContentStream();
  void WriteOutlines();
  void WriteFonts();
  void WritePages();
  void WriteResources();
  void WriteImageObject(int index);
  void WritePage();
  void WriteCatalog();
  void WriteXref();
  void SaveToFile();
  void ToPdfPoint(std::int32_t X, std::int32_t Y, long& x, long& y) const;
  void WaitForImages();
  // The string operand lines of a text, each code noted for the font's
  // subset in the archival form.
  void WriteTextOperands(const std::string& text);
  // Archival form.
  void LoadArchivalFiles();
  std::string InfoString(const std::string& value) const;
  std::string PdfDate() const;
  std::string XmpDate() const;
  // "ABCDEF+NimbusMonoPS-Regular": a tag that differs with the subset.
  std::string SubsetName(int font) const;
  void WriteArchivalObjects();
  // A stream object of its own with the dictionary's entries, its length
  // and (when Compress is on and mayCompress) the Flate filter.
  void WriteStreamObject(const std::string& dictionary, const std::string& data, bool mayCompress = true);

  // The archival form's state: fonts and profile read at BeginDoc, the
  // codes each font resource shows, the document's attachments, the
  // creation date of object 1 and the first archival object's number.
  bool ArchivalDoc_ = false;  // Archival as BeginDoc found it
  std::unique_ptr<SubsetFont> ArchFonts_[4];
  std::string IccProfile_;
  std::bitset<256> UsedCodes_[4];
  SubsetFont::Subset Subsets_[4];  // made by WriteFonts
  std::vector<PdfAttachment> Attachments_;
  TDateTime CreatedAt_ = 0;
  std::int32_t ArchivalBase_ = 0;

  const Clock& clock_;

  std::string PDF;
  std::int32_t PdfPageWidth = 0;
  std::int32_t PdfPageHeight = 0;
  std::string FFileName;
  std::string FTitel;
  std::int32_t FPageNumber = 0;
  TPDFFont FPDFFont;
  std::int32_t FLineWidth = 1;
  bool FFileCompress = true;
  std::int32_t ParentNum = 0;
  std::int32_t ResourceNum = 0;
  std::int32_t OutLinesNum = 0;
  std::int32_t CatalogNum = 0;
  std::int32_t FontNumber = 0;
  std::int32_t CurrentSetPageObject = 0;
  std::int32_t NumberofImages = 0;
  std::int32_t CurrentObjectNum = 0;
  std::int64_t ObjectOffset = 0;
  std::vector<std::string> ObjectOffsetList;
  std::vector<std::string> PageNumberList;
  std::vector<std::string> FontNumberList;
  std::string ImageStream;
  std::string TempStream;
  std::string pTempStream;
  std::string sTempStream;        // the page's content not yet compressed
  bool ContentCompressed = false;  // the page's stream, as its head says
  ZlibStream ContentZ;
  std::int64_t StreamSize1 = 0;
  std::int64_t StreamSize2 = 0;
  // One parked image per Draw of the current document, image i at i - 1.
  std::vector<std::unique_ptr<TempImageFile>> TempImages;
  // Compresses and writes the parked images on worker threads (declared
  // after TempImages: it stops before the files are removed).
  std::unique_ptr<ImageCompressor> Compressor_;
};

}  // namespace dkx
