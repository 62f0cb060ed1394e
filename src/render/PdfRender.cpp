/*
 * Turns a job file into a PDF, from reading its bytes to reporting what became of the job.
 * RenderPdfJob reads the whole job, asks for the target, opens the document and lets
 * TPdfJobRenderer lay out the lines between BeginDoc and EndDoc. Render feeds each scanned item to
 * TextRun or ExecPdfSequence, which share the position, pitch, underline and page flags. A page
 * change is only noted when its sequence arrives and is performed when later content needs the
 * page. The SaveToPDF overloads add the server's folders and mail names to the same path.
 */
#include "render/PdfRender.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <string>

#include "barcode/Barcode.h"
#include "platform/BitmapCanvas.h"
#include "render/FileNames.h"
#include "render/GrafLib.h"
#include "render/Lib_KorDOS.h"
#include "render/MailDelivery.h"
#include "render/RenderContext.h"

namespace dkx {

namespace {

// To the nearest integer, halves to the even neighbour.
std::int32_t RoundHalfEven(double v) {
  // std::round moves halves away from zero, so exact halves are redone at half scale: 2.5 gives 2
  // * round(1.25) = 2, and 3.5 gives 2 * round(1.75) = 4.
  double r = std::round(v);
  if (std::fabs(v - std::trunc(v)) == 0.5) r = 2.0 * std::round(v / 2.0);
  return static_cast<std::int32_t>(r);
}

std::int32_t Trunc(double v) { return static_cast<std::int32_t>(std::trunc(v)); }

std::string Str(long long v) { return std::to_string(v); }

// Bits of the "S" parameter; they can be combined, so 0x30 asks for wide and bold together.
constexpr std::uint8_t kUnderline = 0x80;
constexpr std::uint8_t kWide = 0x20;
constexpr std::uint8_t kBold = 0x10;
constexpr std::uint8_t kCondensed = 0x04;

// Font size and horizontal scaling per effective pitch.
struct PitchFont {
  std::int32_t pitch;
  std::int32_t size;   // points
  double scale;        // percent
};
// The scale stretches Courier so that a character fills its cell. 12 points at 100 % is 10
// characters per inch; for pitch 17 the 9 point font is first scaled up by 12/9, giving 10/17 *
// 12/9 * 100 = 78.4 %.
const PitchFont kPitchFonts[] = {
    {10, 12, 100.0},
    {5, 12, 10.0 / 5 * 100},
    {6, 12, 10.0 / 6 * 100},
    {12, 12, 10.0 / 12 * 100},
    {15, 12, 10.0 / 15 * 100},
    {17, 9, 10.0 / 17 * 12 / 9 * 100},
    {20, 9, 10.0 / 20 * 12 / 9 * 100},
};

}  // namespace

PdfTarget PdfTargetPath(const RenderEnv& env, const PdfDestination& destination) {
  const RenderContext& context = env.context;
  PdfTarget t;
  if (destination.folder == PdfDestination::Folder::Pdfs) {
    const std::string ddmmyy = FormatDateTime("ddmmyy", context.clock().now());
    // Year and month are cut out of the day-first text: "310524" gives "D2405001.pdf", so the
    // numbering starts again each month.
    const std::string wanted = context.folder().pdfs() + "/D" + ddmmyy.substr(4, 2) + ddmmyy.substr(2, 2) + "001.pdf";
    t.path = GetNextFileName(wanted, context.messages());
    // Another writer may take the name first: then the next free one.
    MessageBoxPort* messages = &context.messages();
    // The callback is used after this function has returned, so it holds a pointer to the message
    // port, which must outlive the target.
    t.nameTaken = [messages](const std::string& taken) { return GetNextFileName(taken, *messages); };
    return t;
  }
  const std::string& name = destination.fileName;
  t.path = (destination.folder == PdfDestination::Folder::MailSig ? context.folder().mailSig()
                                                                   : context.folder().mailSend()) +
           "/" + name;
  // A counted mail name was claimed by its text copy: its PDF never
  // replaces another one. The other mail names replace their predecessor.
  if (IsCountedMailName(name)) t.nameTaken = [](const std::string&) { return std::string(); };
  return t;
}

TPdfJobRenderer::TPdfJobRenderer(const RenderEnv& env, int slot, TPdf& pdf) : env_(env), slot_(slot), pdf_(pdf) {}

// Base for the line height: with 2775 units on A4 and 68 lines, one line is about 40.8 units.
double TPdfJobRenderer::UsableHeight() const {
  return static_cast<double>(pdf_.PageHeight - pdf_.Rand_O - pdf_.Rand_U - 50);
}

// Runs at the start of a job and again for each "I" sequence. Page number and page change flags
// are left alone, so a page change still pending survives an "I"; an underline still open is
// dropped without being drawn.
void TPdfJobRenderer::InitPdf() {
  pdf_.Font().Name = poCourier;
  pdf_.Font().Size = 12;
  Pitch = 10;
  // Must be cleared before SetPdfFont, which would otherwise turn pitch 10 into 12.
  Elite = false;
  SetPdfFont(10);
  LineHeight = UsableHeight() / 68;
  y = 50 + LineHeight;
  x = 0;
  LeftMargin = 0;
  UnderlineStart = -1;
  Text_gedruckt = false;
  Vorschau_Ende = false;
}

// Elite replaces the pitch only in the local p. The Pitch field keeps the unmapped value, so
// switching Elite off and calling this again with Pitch restores the former width.
void TPdfJobRenderer::SetPdfFont(std::int32_t pitchIn) {
  std::int32_t p = pitchIn;
  if (Elite) {
    if (p == 5) p = 6;
    else if (p == 10) p = 12;
    else if (p == 17) p = 20;
  }
  for (const PitchFont& f : kPitchFonts) {
    if (f.pitch == p) {
      pdf_.Font().Size = f.size;
      pdf_.FontScale = f.scale;
      break;
    }
  }
  // One inch is 254 units, so pitch 10 gives cells of 25.4 and pitch 17 under Elite (20) cells of
  // 12.7. The pitch must not be 0.
  CellWidth = 254.0 / p;
}

// Draws from UnderlineStart to the current x, so it has to run before x is set back. It leaves
// UnderlineStart as it is; the caller decides whether the underline ends or goes on.
void TPdfJobRenderer::FlushUnderline() {
  const std::int32_t saved = pdf_.LineWidth();
  pdf_.SetLineWidth(0);
  pdf_.MoveTo(UnderlineStart, UnderlineY);
  pdf_.LineTo(RoundHalfEven(x), UnderlineY);
  pdf_.SetLineWidth(saved);
}

void TPdfJobRenderer::PdfNewPage() {
  // Counted before the graphics are drawn, because DrawOneGraphic compares the number with 1 for
  // slots that want graphics on the first page only.
  ++Seite;
  // Both flags go together; if one stayed set, the same page change would be performed twice.
  PageBreakPending = false;
  PageChangeOwed = false;
  Text_gedruckt = false;
  pdf_.NewPage();
  DrawPdfGraphics();
}

// Each graphic has its own error handling: one that fails is noted in the debug log, and the other
// graphic and the job's text are still drawn.
void TPdfJobRenderer::DrawOneGraphic(bool header) {
  const SlotSettings& s = env_.context.settings(std::abs(slot_));
  const std::string& name = header ? s.headerName : s.footerName;
  if (name.empty() || (s.graphicsFirstPageOnly && Seite != 1)) return;
  const std::string nd = env_.context.slotLabel(std::abs(slot_));
  env_.events.debugLog(std::string(header ? "  Pdf-Druck Kopf-Grafiken [ND" : "  Pdf-Druck Fuss-Grafiken [ND") + nd +
                       "]");
  try {
    RgbBitmap bmp;
    // A picture that cannot be decoded is left out (an empty image would
    // make every page invalid).
    if (!LoadGraphic(&bmp, ResolveGraphicName(env_.context.folder().root(), name)) || bmp.width <= 0 || bmp.height <= 0)
      throw std::runtime_error("Grafik nicht lesbar: " + name);
    const std::int32_t w = bmp.width;
    const std::int32_t h = bmp.height;
    const std::int32_t PW = pdf_.PageWidth;
    const std::int32_t PH = pdf_.PageHeight;
    env_.events.debugLog(header ? "  Kopfgrafik geladen" : "  Fussgrafik geladen");
    env_.events.debugLog("    Bitmap W=" + Str(w) + "  H=" + Str(h));
    env_.events.debugLog("    Page   W=" + Str(PW) + "  H=" + Str(PH));
    const std::uint8_t ausr = header ? s.headerAlign : s.footerAlign;
    // Margins are scaled to the writer's 0.1 mm units: a setting of 5 becomes 50, which is 5 mm.
    const std::int32_t raLR = (header ? s.headerSideMargin : s.footerSideMargin) * 10;
    const std::int32_t raOU = (header ? s.headerEdgeMargin : s.footerEdgeMargin) * 10;
    std::int32_t left;
    switch (ausr) {
      case 0: left = raLR; break;
      case 1: left = (PW - w) / 2; break;
      case 2: left = PW - pdf_.Rand_L - pdf_.Rand_R - w - raLR; break;
      default: left = 0; break;
    }
    // The footer is placed by its top edge, so its height is taken off as well; a larger edge
    // margin moves it up.
    const std::int32_t top = header ? raOU : PH - h - pdf_.Rand_O - pdf_.Rand_U - raOU;
    env_.events.debugLog("    L=" + Str(left) + "  T=" + Str(top));
    env_.events.debugLog("    R=" + Str(left + w - 1) + "  B=" + Str(top + h - 1));
    pdf_.Draw(left, top, bmp);
  } catch (const std::exception& e) {
    env_.events.debugLog(header ? "Fehler beim Laden der Kopf-Grafik in PDF-Datei"
                                : "Fehler beim Laden der Fuss-Grafik in PDF-Datei");
    env_.events.debugLog(std::string("  Meldung:     ") + e.what());
  }
}

void TPdfJobRenderer::DrawPdfGraphics() {
  DrawOneGraphic(true);
  DrawOneGraphic(false);
}

// A BarcodeError raised here is not caught by the renderer; RenderPdfJob turns it into
// JobRejected, which ends the job for good.
void TPdfJobRenderer::DrawPdfBarcode(const std::string& Text) {
  TBarcode bc(&env_.context.messages());
  bc.Typ = bcCodeEAN128_Opt;
  bc.LayoutTyp = ltBarcode;
  bc.Checksum = false;
  // Follows the line height in force: at 40.8 units, 2 * 40.8 rounds to 82 and the image is 80
  // high. The settings have to be complete before GetWidth measures the text.
  bc.Height = RoundHalfEven(2 * LineHeight) - 2;
  bc.MinLineWidth = 2;
  bc.BigLineRatio = 2.5;
  RgbBitmap bitmap(bc.GetWidth(Text) + 2, bc.Height);
  BitmapCanvas canvas(bitmap);
  bc.DrawBarcode(canvas, 0, 0, Text);
  // Placed by its top edge so that the image reaches 8 units below the baseline.
  pdf_.Draw(Trunc(x), Trunc(y) - bitmap.height + 8, bitmap);
  // The position moves on by one character cell, whatever the width of the image.
  x += CellWidth;
}

void TPdfJobRenderer::ExecPdfSequence(std::uint8_t command, std::uint8_t n, const std::string& barcode) {
  switch (command) {
    case 'B':
      Elite = n == 1;
      SetPdfFont(Pitch);
      break;
    case 'C':
      DrawPdfBarcode(barcode);
      break;
    case 'F':
      // No page is made yet, so a job that ends with "F" gets no empty last page, and several "F"
      // in direct succession give a single change. The position is already that of the new page.
      PageBreakPending = true;
      y = 50 + LineHeight;
      x = LeftMargin;
      break;
    case 'I':
      InitPdf();
      break;
    case 'R': {
      // The parameter is a column counted from 1, and 0 counts as 1. Column 11 at pitch 10 gives
      // 10 * 25.4 = 254. The margin is stored in units, so a later pitch change does not move it.
      LeftMargin = Trunc(std::max(static_cast<int>(n) - 1, 0) * CellWidth);
      // The position is only ever pushed right; text already past the new margin goes on where it
      // is.
      if (LeftMargin > x) x = LeftMargin;
      break;
    }
    case 'S':
      // 190, 200 and 201 are tested before the bits, since all three contain the underline bit and
      // would otherwise open an underline. 190 turns on bold and keeps the pitch.
      if (n == 190) {
        pdf_.Font().Name = poCourierFett;
        SetPdfFont(Pitch);
      } else if (n == 200 || n == 201) {
        SetPdfFont(Pitch);
      } else {
        // Any other value describes the whole style: it starts from plain pitch 10, so a bit that
        // is missing switches its style off. Wide is tested after condensed and wins when both are
        // set.
        pdf_.Font().Name = poCourier;
        pdf_.Font().Size = 12;
        Pitch = 10;
        if (n & kCondensed) Pitch = 17;
        if (n & kWide) Pitch = 5;
        if (n & kBold) pdf_.Font().Name = poCourierFett;
        // An underline already open keeps its start when the bit comes again; it is drawn once a
        // value without the bit arrives or the line ends.
        if ((n & kUnderline) && UnderlineStart < 0) {
          UnderlineStart = RoundHalfEven(x);
          UnderlineY = RoundHalfEven(y + 4);
        } else if (!(n & kUnderline) && UnderlineStart >= 0) {
          FlushUnderline();
          UnderlineStart = -1;
        }
        SetPdfFont(Pitch);
      }
      break;
    case 'V':
      for (int i = 0; i < n; ++i) y += LineHeight;
      break;
    case 'Z':
      // The parameter is the number of lines per page: 72 gives 2775 / 72 = 38.5 units. 0 means
      // the default of 68, which also avoids a division by zero.
      LineHeight = n > 0 ? UsableHeight() / n : UsableHeight() / 68;
      break;
    default:  // "H" (shading) and unknown commands do nothing here
      break;
  }
}

void TPdfJobRenderer::TextRun(const std::string& dosText) {
  if (PageBreakPending) PdfNewPage();
  const std::string run = DosToAnsi(dosText);
  pdf_.TextOut(Trunc(x), Trunc(y), run);
  // DosToAnsi keeps the length, so one byte is one cell. x stays fractional and is cut only for
  // drawing: 80 cells at pitch 12 end at 1693.3, where cells cut to 21 would end at 1680.
  x += static_cast<double>(run.size()) * CellWidth;
  Text_gedruckt = true;
}

void TPdfJobRenderer::EndOfLine() {
  // An underline that spans lines is drawn piece by piece; the next piece starts at the left
  // margin, with its height computed before y moves on.
  if (UnderlineStart >= 0) {
    FlushUnderline();
    UnderlineStart = LeftMargin;
    UnderlineY = RoundHalfEven(y + LineHeight + 4);
  }
  x = LeftMargin;
  y += LineHeight;
}

void TPdfJobRenderer::Render(const std::string& jobBytes) {
  InitPdf();
  Seite = 1;
  PageBreakPending = false;
  PageChangeOwed = false;
  DrawPdfGraphics();
  JobReader reader(jobBytes);
  std::string line;
  for (;;) {
    env_.processEvents();
    if (!reader.NextLine(line)) break;
    for (const ScanItem& item : ScanLine(line)) {
      // Empty lines after an "F" do not open the page themselves, but EndOfLine still moves y
      // down, so they keep their space on the new page.
      if (item.kind == ScanItem::Kind::Text && item.text.empty() && (PageBreakPending || PageChangeOwed)) {
        PageChangeOwed = true;
        continue;
      }
      // Sequences count as content here: "F", an empty line and another "F" leave a blank page
      // between them, as the owed change is performed before the second "F" is noted.
      if (PageChangeOwed) PdfNewPage();
      if (item.kind == ScanItem::Kind::Sequence)
        ExecPdfSequence(item.command, item.param, item.barcode);
      else
        TextRun(item.text);
    }
    EndOfLine();
  }
}

PdfJobOutcome RenderPdfJob(const RenderEnv& env, int slot, const std::string& job, const std::string& jobPath,
                           const std::function<PdfTarget()>& target) {
  JobFile file;
  // The result needs no check here; the overload called next tests file.ok() and reports the
  // failure.
  file.open(jobPath, kJobOpenAttempts);
  return RenderPdfJob(env, slot, job, file, target);
}

PdfJobOutcome RenderPdfJob(const RenderEnv& env, int slot, const std::string& job, JobFile& file,
                           const std::function<PdfTarget()>& target) {
  PdfJobOutcome out;
  if (!file.ok()) {
    env.events.slotError(slot, "DruJob nicht lesbar\r\n" + job);
    env.events.log("Fehler #" + std::to_string(file.lastError()) + " beim Öffnen von " + job + " [SaveToPdf]");
    out.result = PdfJobResult::JobUnreadable;
    return out;
  }
  auto guard = [&](const char* message) {
    out.error = message;
    env.events.log("Fehler beim Lesen der Sourcedatei " + job + " [SaveToPdf]");
    env.events.log(std::string("  --> Fehler: ") + message);
    env.events.showOverview();
    env.events.slotError(slot, "Lesefehler bei DruJob");
  };
  try {
    std::string bytes;
    try {
      bytes = file.readAll();
    } catch (...) {
      // Recorded before rethrowing so that the general handler below can tell a read error from a
      // failed output and keeps this result.
      out.result = PdfJobResult::JobUnreadable;
      throw;
    }
    // The writer removes its temporary images however this block is left.
    TPdf pdf(env.context.clock());
    pdf.SetTitle("KORVAL Dokument");
    pdf.SetCompress(true);
    pdf.Archival = env.context.settings(slot).archivalPdf;
    // Asked for only after the job has been read, so an unreadable job never looks for a file
    // name.
    PdfTarget t = target();
    out.fileName = t.path;
    pdf.SetFileName(t.path);
    pdf.NameTaken = std::move(t.nameTaken);
    pdf.WriteIntoDevice = t.intoDevice;
    pdf.BeginDoc();
    TPdfJobRenderer renderer(env, slot, pdf);
    renderer.Render(bytes);
    pdf.EndDoc();
    // Read again because the name may have changed from the one first asked for if another writer
    // took it meanwhile.
    out.fileName = pdf.FileName();
    out.result = PdfJobResult::Written;
  } catch (const BarcodeError& e) {
    out.result = PdfJobResult::JobRejected;
    guard(e.what());
  } catch (const PdfaUnavailable& e) {
    // Nothing was begun: the job waits until the files are there again.
    out.result = PdfJobResult::OutputFailed;
    out.archivalUnavailable = true;
    out.error = std::string("PDF/A nicht möglich: ") + e.what();
    env.events.log(out.error + " [SaveToPdf]");
    env.events.showOverview();
    // The slot's label holds 30 characters: the reason is in the log.
    env.events.slotError(slot, "PDF/A nicht möglich");
  } catch (const std::exception& e) {
    if (out.result != PdfJobResult::JobUnreadable) out.result = PdfJobResult::OutputFailed;
    guard(e.what());
  }
  file.close();
  try {
    env.events.debugLog("SaveToPdf " + job + " ENDE");
  } catch (...) {
    // A written PDF stays written: the caller must delete its job.
    if (!out.written()) throw;
  }
  return out;
}

PdfJobOutcome SaveToPDF(const RenderEnv& env, int slot, const std::string& job, const PdfDestination& destination) {
  // The destination becomes a path only when RenderPdfJob calls the lambda, which happens before
  // this call returns, so capturing by reference is enough.
  return RenderPdfJob(env, slot, job, env.context.folder().job(job),
                      [&] { return PdfTargetPath(env, destination); });
}

PdfJobOutcome SaveToPDF(const RenderEnv& env, int slot, const std::string& job, JobFile& file,
                        const PdfDestination& destination) {
  return RenderPdfJob(env, slot, job, file, [&] { return PdfTargetPath(env, destination); });
}

}  // namespace dkx
