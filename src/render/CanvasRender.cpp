/*
 * Turns the bytes of a job into drawing calls: Run reads the whole file, splits it into lines and
 * items, sends sequences to ExecSequence and text to DrawRun, and moves down one line after each.
 * Sequences mainly change the state that later text is drawn with, such as position, font, margin
 * and line height. Going down the page lowers y on a printer and raises it in the preview, so
 * vertical steps come in two signs. A page change is first noted as pending and performed later by
 * DoSeitenwechsel, which also draws the header and footer graphics of a new printer page.
 */
#include "render/CanvasRender.h"

#include <cmath>
#include <cstdlib>
#include <exception>
#include <memory>

#include "barcode/Barcode.h"
#include "platform/Canvas.h"
#include "platform/FileSystem.h"
#include "platform/PrintService.h"
#include "render/GrafLib.h"
#include "render/Lib_KorDOS.h"
#include "render/RenderContext.h"

namespace dkx {

namespace {

constexpr const char* kFace = "Courier New";
constexpr int kCellHeight = 46;
constexpr int kHeadlineHeight = 120;
constexpr TColor kShade = 13684944;  // 0xD0D0D0, light grey

// Nominal character width (0.1 mm) of the logical font per pitch in effect.
struct PitchWidth {
  int maxPitch;
  int width;
};
// The rows must rise by maxPitch, because the first one that is not below the pitch wins: 10 gives
// 24 and 12 gives 21, while 17 and 20 pass the last row and get kNarrowestWidth.
constexpr PitchWidth kPitchWidths[] = {{6, 52}, {10, 24}, {12, 21}, {15, 17}};
constexpr int kNarrowestWidth = 15;

// The elite pitches that stand for 5, 10 and 17 while the flag is set.
struct ElitePitch {
  int normal;
  int elite;
};
constexpr ElitePitch kElitePitches[] = {{5, 6}, {10, 12}, {17, 20}};

struct FontStyle {
  bool bold = false;
  bool italic = false;
  bool underline = false;
  bool strikeOut = false;
};

// 700 is the lower of the two bold weights SetCanvasFont sets, so both read back as bold.
FontStyle StyleOf(const LogFont& f) { return {f.weight >= 700, f.italic, f.underline, f.strikeOut}; }

// Cuts towards zero: -91.25 becomes -91, not -92.
std::int64_t Trunc(double v) { return static_cast<std::int64_t>(std::trunc(v)); }
// Round to nearest, halves to even (the default floating-point rounding).
std::int64_t RoundEven(double v) { return static_cast<std::int64_t>(std::nearbyint(v)); }

// The slot a call renders for: a preview passes it negated, 0 stands for 1.
int SlotIndex(int slot) { return std::abs(slot) == 0 ? 1 : std::abs(slot); }

class CanvasRenderer {
 public:
  // Slot 3 prints, -3 previews slot 3 and 0 previews slot 1. settings_ is a reference, so the
  // settings must stay in place until the call ends.
  CanvasRenderer(const RenderEnv& env, Canvas& canvas, int slot, const std::string& job, PrintService* printer)
      : env_(env),
        canvas_(&canvas),
        slot_(slot),
        job_(job),
        printer_(printer),
        preview_(slot <= 0),
        settings_(env.context.settings(SlotIndex(slot))),
        // A preview passes the slot negated; its lines name the slot itself.
        nd_(" [ND" + env.context.slotLabel(SlotIndex(slot)) + "]") {}

  PrintFileResult Run(JobFile& file);

 private:
  void SetCanvasFont(int Pitch, FontStyle Style);
  void InitCanvas();
  void DoSeitenwechsel();
  void ExecSequence(const ScanItem& seq);
  void DrawBarcodeCmd(const std::string& text);
  void DrawPageGraphics();
  void DrawGraphic(bool header);
  void DrawRun(const std::string& dos);
  void NextLine();
  // The preview shows page 1 only: after its page change nothing more is
  // drawn (characters, shades and barcodes alike).
  bool pastPreviewPage() const { return preview_ && Seite_ != 1; }
  void ReportError(PrintFileResult& result, const std::string& message, JobFile& file);

  const RenderEnv env_;
  Canvas* canvas_;
  const int slot_;
  const std::string job_;
  PrintService* printer_;
  const bool preview_;
  const SlotSettings& settings_;
  const std::string nd_;

  // Layout state of this call.
  double x_ = 0, y_ = 0;
  // Positive for a normal page in both modes; the sign is applied where y_ is moved.
  double lineHeight_ = 0;
  double cellWidth_ = 0;
  std::int32_t leftMargin_ = 0;
  // The pitch after the elite mapping, so 12 and not 10 while the flag is set.
  int pitch_ = 10;
  bool elite_ = false;
  FontStyle style_;
  // "F" makes a page change pending: the next text run performs it. An
  // empty line meeting a pending change owes it: it is performed before
  // whatever comes next (text, shading, barcode, "F", any sequence), and
  // dropped only at the end of the job, where it would give an empty last
  // page.
  bool pageBreak_ = false;
  bool pageOwed_ = false;
  // Outcome fields of this call.
  std::int32_t Seite_ = 1;
  bool Text_gedruckt_ = false;
  bool Vorschau_Ende_ = false;
};

double FirstLineY(bool preview) { return preview ? 50.0 : -50.0; }

// Changes face, width, weight and style but keeps the font's height and colour, so a caller that
// wants another height must set it first.
void CanvasRenderer::SetCanvasFont(int Pitch, FontStyle Style) {
  if (elite_)
    for (const ElitePitch& e : kElitePitches)
      if (Pitch == e.normal) Pitch = e.elite;
  pitch_ = Pitch;
  canvas_->setBrush(Brush{canvas_->brush().color, BrushStyle::Clear});
  // Text advances by this exact width, not by the font's nominal one: pitch 10 gives 25.4 against
  // a font width of 24.
  cellWidth_ = 254.0 / pitch_;
  LogFont f = canvas_->font();
  f.face = kFace;
  f.width = kNarrowestWidth;
  for (const PitchWidth& pw : kPitchWidths)
    if (pitch_ <= pw.maxPitch) {
      f.width = pw.width;
      break;
    }
  f.weight = Style.bold ? (pitch_ <= 6 ? 700 : 800) : 400;
  f.italic = Style.italic;
  f.underline = Style.underline;
  f.strikeOut = Style.strikeOut;
  canvas_->setFont(f);
  style_ = Style;
}

// Also run by "I" in the middle of a job, so it leaves the page number and a pending page change
// alone; Run sets those itself.
void CanvasRenderer::InitCanvas() {
  env_.events.debugLog("  InitCanvas" + nd_);
  LogFont f;
  f.face = kFace;
  f.height = kCellHeight;
  f.color = clBlack;
  canvas_->setFont(f);
  // Must come before SetCanvasFont, which would otherwise turn the 10 into 12.
  elite_ = false;
  SetCanvasFont(10, FontStyle{});
  lineHeight_ = DefaultLineHeight(settings_.printHeight, settings_.printWidth);
  y_ = FirstLineY(preview_);
  x_ = 0;
  leftMargin_ = 0;
  Text_gedruckt_ = false;
  Vorschau_Ende_ = false;
}

// Does not touch x_ and y_: "F" has already set them to the top of the page, and sequences after
// it may have moved them on.
void CanvasRenderer::DoSeitenwechsel() {
  env_.events.debugLog("  DoSeitenwechsel" + nd_);
  ++Seite_;
  pageBreak_ = false;
  pageOwed_ = false;
  Text_gedruckt_ = false;
  if (!preview_) {
    if (printer_) {
      // The new page may come with a fresh surface; the font carries over.
      const LogFont font = canvas_->font();
      printer_->newPage();
      canvas_ = &printer_->canvas();
      canvas_->setFont(font);
    }
    // pitch_ is already mapped, and since 6, 12 and 20 are not normal pitches, a set elite flag
    // does not map it a second time.
    SetCanvasFont(pitch_, style_);
    DrawPageGraphics();
  } else if (Seite_ > 1) {
    // Run tests this between lines. The rest of the current line is still executed, and
    // pastPreviewPage() keeps it from drawing.
    Vorschau_Ende_ = true;
  }
}

void CanvasRenderer::ExecSequence(const ScanItem& seq) {
  const int n = seq.param;
  switch (seq.command) {
    case 'B':
      if (n == 1) {
        elite_ = true;
      } else {
        // Takes 12 back to 10 before the flag falls; SetCanvasFont maps in the other direction
        // only and would leave the elite pitch in effect.
        for (const ElitePitch& e : kElitePitches)
          if (pitch_ == e.elite) pitch_ = e.normal;
        elite_ = false;
      }
      SetCanvasFont(pitch_, StyleOf(canvas_->font()));
      break;
    case 'C':
      DrawBarcodeCmd(seq.barcode);
      break;
    case 'F':
      // The position moves at once, the page later. Two "F" with no empty text item between them
      // therefore give one page change, while an empty one between them makes the first change
      // owed and gives two.
      pageBreak_ = true;
      y_ = FirstLineY(preview_);
      x_ = leftMargin_;
      break;
    case 'H': {
      if (pastPreviewPage()) break;
      // Shades n cells without moving x_, so the text that follows lands on the shade. On a
      // printer at x 0, y -50, with pitch 10 and line height 41.25, n = 10 gives left -3, right
      // 257, top -48 and bottom -91.
      const std::int64_t tx = Trunc(x_), ty = Trunc(y_), lh = Trunc(lineHeight_);
      LogRect r;
      r.left = static_cast<int>(tx - 3);
      r.right = static_cast<int>(tx + RoundEven(n * cellWidth_) + 3);
      r.top = static_cast<int>(preview_ ? ty - 2 : ty + 2);
      r.bottom = static_cast<int>(preview_ ? ty + lh : ty - lh);
      canvas_->setBrush(Brush{kShade, BrushStyle::Solid});
      canvas_->fillRect(r);
      canvas_->setBrush(Brush{kShade, BrushStyle::Clear});
      break;
    }
    case 'I':
      InitCanvas();
      break;
    case 'R': {
      // n is a column counted from 1, so 0 and 1 both mean no margin and 11 at pitch 10 gives 254.
      // The margin is stored as a distance: a later pitch change does not move it. x_ is only ever
      // pushed to the right here.
      leftMargin_ = static_cast<std::int32_t>(Trunc(std::max(n - 1, 0) * cellWidth_));
      if (leftMargin_ > x_) x_ = leftMargin_;
      break;
    }
    case 'S':
      if (n == 190) {
        LogFont f;
        f.face = kFace;
        f.height = kHeadlineHeight;
        f.weight = 700;
        f.color = clBlack;
        canvas_->setFont(f);
        // Measured from the canvas because the headline has no pitch of its own; pitch_ keeps its
        // old value.
        cellWidth_ = canvas_->textWidth("A");
      } else if (n == 200 || n == 201) {
        // nothing
      } else {
        // Brings the height back after a headline. The style is then built from nothing, so a bit
        // that is missing in n switches its attribute off: 20 (0x14) gives bold at pitch 17, and 0
        // gives plain pitch 10.
        LogFont f = canvas_->font();
        f.height = kCellHeight;
        canvas_->setFont(f);
        int pitch = 10;
        FontStyle style;
        style.bold = (n & 0x10) != 0;
        style.underline = (n & 0x80) != 0;
        if (n & 0x04) pitch = 17;
        // Tested last, so pitch 5 wins when both bits are set.
        if (n & 0x20) pitch = 5;
        SetCanvasFont(pitch, style);
      }
      break;
    case 'V':
      for (int i = 0; i < n; ++i) y_ += preview_ ? lineHeight_ : -lineHeight_;
      break;
    case 'Z':
      // n is the number of lines to fit on the page: a printable height of 2970 with n = 66 gives
      // 45. Zero or less returns to the default.
      lineHeight_ = n > 0 ? static_cast<double>(settings_.printHeight) / n
                          : DefaultLineHeight(settings_.printHeight, settings_.printWidth);
      break;
    default:
      break;
  }
}

void CanvasRenderer::DrawBarcodeCmd(const std::string& text) {
  if (!pastPreviewPage()) {
    TBarcode bc(&env_.context.messages());
    bc.Typ = bcCodeEAN128_Opt;
    bc.LayoutTyp = ltBarcode;
    bc.Checksum = false;
    // Two lines high, with halves going to even: a line height of 41.25 gives 82.5 and so 82. The
    // top lies one line above the current position.
    bc.Height = static_cast<std::int32_t>(RoundEven(2 * lineHeight_));
    bc.MinLineWidth = 2;
    bc.BigLineRatio = 2.5;
    const double top = preview_ ? y_ - lineHeight_ : y_ + lineHeight_;
    bc.DrawBarcode(*canvas_, static_cast<std::int32_t>(Trunc(x_)), static_cast<std::int32_t>(Trunc(top)), text);
  }
  // Advances by a single cell however wide the barcode is, and also when the preview has
  // suppressed it.
  x_ += cellWidth_;
}

void CanvasRenderer::DrawPageGraphics() {
  DrawGraphic(true);
  DrawGraphic(false);
}

void CanvasRenderer::DrawGraphic(bool header) {
  const std::string& name = header ? settings_.headerName : settings_.footerName;
  if (name.empty() || (settings_.graphicsFirstPageOnly && Seite_ != 1)) return;
  env_.events.debugLog(std::string(header ? "  Drucke Kopf-Grafiken" : "  Drucke Fuss-Grafiken") + nd_);
  std::string file;
  // A graphic that cannot be found or loaded is reported here and goes no further, so the job's
  // text is still printed.
  try {
    file = ResolveGraphicName(env_.context.folder().root(), name);
    RgbBitmap bmp;
    LoadGraphic(&bmp, file);
    const int w = bmp.width, h = bmp.height;
    const int ausr = header ? settings_.headerAlign : settings_.footerAlign;
    // Margins are scaled by ten to the canvas unit, while a bitmap pixel counts as one unit. With
    // a print width of 2000, a bitmap 400 wide and a margin of 10, the left edge is 100, 800 or
    // 1500 for alignments 0, 1 and 2; other values leave it at 0.
    const std::int32_t raLR = (header ? settings_.headerSideMargin : settings_.footerSideMargin) * 10;
    const std::int32_t raOU = (header ? settings_.headerEdgeMargin : settings_.footerEdgeMargin) * 10;
    std::int32_t left = 0;
    if (ausr == 0) left = raLR;
    else if (ausr == 1) left = (settings_.printWidth - w) / 2;
    else if (ausr == 2) left = settings_.printWidth - raLR - w;
    const std::int32_t top = header ? raOU : settings_.printHeight - h - raOU;
    LogRect r{left, top, left + w - 1, top + h - 1};
    // The rectangle was computed with y growing downwards, which suits the preview; a printer page
    // needs both edges negated.
    if (!preview_) r.top = -r.top, r.bottom = -r.bottom;
    canvas_->stretchDraw(r, bmp);
  } catch (const std::exception& e) {
    env_.events.slotError(slot_, header ? "Fehler bei Kopfgrafik" : "Fehler bei Fussgrafik");
    env_.events.debugLog(header ? "  Kopfgrafik konnte nicht geladen werden:"
                                : "  Fussgrafik konnte nicht geladen werden:");
    env_.events.debugLog("    Drucker #" + env_.context.slotLabel(SlotIndex(slot_)) + ", Datei:" + file);
    env_.events.debugLog(std::string("    Msg: ") + e.what());
  }
}

void CanvasRenderer::DrawRun(const std::string& dos) {
  // Has to precede the loop, so that the characters go to the new page, or are dropped when the
  // preview has left page 1.
  if (pageBreak_) DoSeitenwechsel();
  const std::string ansi = DosToAnsi(dos);
  for (char c : ansi) {
    if (pastPreviewPage()) continue;
    // Only the drawn position is cut to whole units. x_ keeps its fraction, so at pitch 10 the
    // fourth character stands at 76 (76.2) and the error does not add up along the line.
    canvas_->textOut(static_cast<int>(Trunc(x_)), static_cast<int>(Trunc(y_)), std::string_view(&c, 1));
    x_ += cellWidth_;
    Text_gedruckt_ = true;
  }
}

void CanvasRenderer::NextLine() {
  x_ = leftMargin_;
  y_ += preview_ ? lineHeight_ : -lineHeight_;
}

void CanvasRenderer::ReportError(PrintFileResult& result, const std::string& message, JobFile& file) {
  result.failed = true;
  env_.events.log("Fehler beim Lesen der Sourcedatei " + job_ + " [PrintFile]");
  env_.events.log("  --> Fehler: " + message);
  env_.events.showOverview();
  env_.events.slotError(slot_, "Lesefehler bei DruJob");
  file.close();
}

PrintFileResult CanvasRenderer::Run(JobFile& file) {
  PrintFileResult result;
  env_.events.debugLog("PrintFile " + job_ + " BEGINN");
  env_.events.jobLog("[PS] Ausdruck von " + job_ + " gestartet");

  if (!file.ok()) {
    env_.events.slotError(slot_, "DruJob nicht lesbar\r\n" + job_);
    env_.events.log("Fehler #" + std::to_string(file.lastError()) + " beim Öffnen von " + job_ + " [PrintFile]");
    // Returns with opened false and page 0, before anything is drawn.
    return result;
  }
  result.opened = true;
  if (file.attempts() > 1)
    env_.events.log("DruJob " + job_ + " " + std::to_string(file.attempts()) + "x keinen Zugriff, dann ok [PrintFile]");

  try {
    InitCanvas();
    Seite_ = 1;
    pageBreak_ = false;
    pageOwed_ = false;
    DrawPageGraphics();
    // The whole file is in memory before the first line is drawn, and the file stays open until
    // the loop ends or ReportError closes it.
    JobReader reader(file.readAll());
    std::string line;
    while (!reader.AtEnd() && !Vorschau_Ende_ && !env_.context.stopRequested()) {
      env_.processEvents();
      if (!reader.NextLine(line)) break;
      for (const ScanItem& item : ScanLine(line)) {
        if (item.kind == ScanItem::Kind::Text && item.text.empty()) {
          // Only noted here and performed by the next item that is not empty. If none follows, the
          // loop ends and no blank last page is made.
          if (pageBreak_) pageOwed_ = true;
          continue;
        }
        if (pageOwed_) DoSeitenwechsel();
        if (item.kind == ScanItem::Kind::Sequence) ExecSequence(item);
        else DrawRun(item.text);
      }
      NextLine();
    }
    file.close();
  } catch (const std::exception& e) {
    ReportError(result, e.what(), file);
  } catch (...) {
    ReportError(result, "unbekannter Fehler", file);
  }
  env_.events.debugLog("PrintFile " + job_ + " ENDE");
  env_.events.jobLog("[PS] Ausdruck von " + job_ + " beendet");
  // Filled in after an error too, so the caller sees how far the drawing got.
  result.Text_gedruckt = Text_gedruckt_;
  result.Seite = Seite_;
  result.Vorschau_Ende = Vorschau_Ende_;
  return result;
}

}  // namespace

// Portrait pages hold 68 lines and landscape or square ones 48, after 50 units are taken off: 2770
// by 1900 gives 2720 / 68 = 40. Heights under 1400 get a fixed value instead.
double DefaultLineHeight(std::int32_t printHeight, std::int32_t printWidth) {
  if (printHeight < 1400) return 41.25;
  return (printHeight - 50) / (printHeight > printWidth ? 68.0 : 48.0);
}

PrintFileResult PrintFile(const RenderEnv& env, Canvas& canvas, int slot, const std::string& job,
                          PrintService* printer) {
  JobFile file;
  // The outcome is not tested here, because Run checks the file and reports a failed open.
  file.open(JoinPath(env.context.folder().jobs(), job), kJobOpenAttempts);
  return PrintFile(env, canvas, slot, job, file, printer);
}

PrintFileResult PrintFile(const RenderEnv& env, Canvas& canvas, int slot, const std::string& job, JobFile& file,
                          PrintService* printer) {
  CanvasRenderer renderer(env, canvas, slot, job, printer);
  return renderer.Run(file);
}

}  // namespace dkx
