#include "render/CanvasRender.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <filesystem>
#include <functional>
#include <random>

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include "platform/MessageBoxPort.h"
#include "platform/qt/QtCanvas.h"
#include "platform/PrintService.h"
#include "render/RenderContext.h"
#include "support/RecordingCanvas.h"
#include "support/TestSupport.h"
#include "support/GuiTestApp.h"
#include "support/Mounts.h"

namespace dkx {
namespace {

using test::DrawCall;
using Kind = DrawCall::Kind;

class SilentBoxes : public MessageBoxPort {
 public:
  void error(const std::string&) override {}
  void information(const std::string&) override {}
  bool question(const std::string&) override { return true; }
  void beep() override {}
};

// The server side as the renderer sees it: logs and error messages are
// recorded, both folders point into a temporary folder, the test pump counts
// its calls and runs onProcess.
class FakeContext : public RenderContext, public RenderEvents {
 public:
  explicit FakeContext(const std::string& folder) : folder_(folder, folder) {}

  RenderEnv env() { return RenderEnv{*this, *this, &pump}; }

  const ProgramFolder& folder() const override { return folder_; }
  const SlotSettings& settings(int) const override { return slot; }
  std::string slotLabel(int n) const override { return std::to_string(std::abs(n) + 10); }
  bool stopRequested() const override { return stop; }
  const Clock& clock() const override { return clock_; }
  MessageBoxPort& messages() const override { return boxes_; }

  void log(const std::string& t) override { logs.push_back(t); }
  void debugLog(const std::string& t) override { debugLogs.push_back(t); }
  void jobLog(const std::string& t) override { jobLogs.push_back(t); }
  void slotError(int n, const std::string& msg) override { slotErrors.push_back({n, msg}); }
  void showOverview() override { ++overviewShown; }
  std::string firstJob(int) const override { return {}; }
  void deleteFirstJob(int) override {}

  SlotSettings slot;    // the settings of every slot
  bool stop = false;    // the program end was requested
  test::TestPump pump;  // processCalls, onProcess
  int overviewShown = 0;
  std::vector<std::string> logs, debugLogs, jobLogs;
  std::vector<std::pair<int, std::string>> slotErrors;

  bool debugLogged(const std::string& line) const {
    return std::find(debugLogs.begin(), debugLogs.end(), line) != debugLogs.end();
  }

 private:
  ProgramFolder folder_;
  test::FakeClock clock_;
  mutable SilentBoxes boxes_;
};

// A print document on the recording canvas; new pages are remembered by
// the number of drawing calls made before them.
class FakePrinter : public PrintService {
 public:
  explicit FakePrinter(test::RecordingCanvas& c) : canvas_(c) {}
  const std::vector<std::string>& printers() override { return names_; }
  void selectPrinter(int) override {}
  std::string currentPrinter() const override { return "fake"; }
  void resetToDefaults() override {}
  std::optional<int> copies() override { return 1; }
  int printableWidthMm() override { return 200; }
  int printableHeightMm() override { return 286; }
  std::vector<PaperTray> paperTrays() override { return {}; }
  std::vector<PaperTray> paperTraysOf(const std::string&) override { return {}; }
  void setTitle(const std::string&) override {}
  void beginDoc() override {}
  Canvas& canvas() override { return canvas_; }
  void newPage() override {
    pageStarts.push_back(canvas_.calls.size());
    canvas_.setFont(LogFont{"Arial", 10});  // a new page comes with the device's default font
  }
  void endDoc() override {}
  void abortDoc() override {}
  bool printing() const override { return true; }
  std::vector<std::size_t> pageStarts;

 private:
  test::RecordingCanvas& canvas_;
  std::vector<std::string> names_;
};

std::string Esc(char cmd, int param) { return std::string("\x1B\xFF", 2) + cmd + static_cast<char>(param); }

struct Render {
  test::TempDir dir;
  FakeContext ctx{dir.path()};
  test::RecordingCanvas canvas;
  FakePrinter printer{canvas};
  PrintFileResult result;

  Render() {
    ctx.slot.printHeight = 2860;
    ctx.slot.printWidth = 2000;
  }
  // Renders the job; slot 1 prints, -1 previews.
  const PrintFileResult& run(const std::string& job, int slot = 1) {
    test::WriteFile(dir.file("SPL0001.11"), job);
    result = PrintFile(ctx.env(), canvas, slot, "SPL0001.11", slot > 0 ? &printer : nullptr);
    return result;
  }
  std::vector<DrawCall> texts() const { return canvas.ofKind(Kind::Text); }
  const DrawCall& text(std::size_t i) const {
    static std::vector<DrawCall> t;
    t = texts();
    EXPECT_LT(i, t.size());
    return t.at(i);
  }
};

TEST(PrintFile, LineHeightsFromThePageSize) {
  struct Case {
    std::int32_t H, W;
    int yOfLine11;  // trunc(50 + 10 * line height)
  };
  const Case cases[] = {
      {2860, 2000, 463},  // portrait: (2860 - 50) / 68 = 41.32...
      {2000, 2860, 456},  // landscape: (2000 - 50) / 48 = 40.625
      {2860, 2860, 635},  // equal: divided by 48 = 58.54...
      {1399, 1000, 462},  // small page: 41.25
      {1400, 1000, 248},  // 1400 takes the formula: 1350 / 68 = 19.85...
  };
  for (const Case& c : cases) {
    for (int slot : {1, -1}) {
      SCOPED_TRACE(std::to_string(c.H) + " x " + std::to_string(c.W) + (slot > 0 ? " printer" : " preview"));
      Render r;
      r.ctx.slot.printHeight = c.H;
      r.ctx.slot.printWidth = c.W;
      std::string job;
      for (int i = 0; i < 11; ++i) job += "x\r\n";
      r.run(job, slot);
      ASSERT_EQ(r.texts().size(), 11u);
      EXPECT_EQ(r.text(0).y, slot > 0 ? -50 : 50);
      EXPECT_EQ(r.text(10).y, slot > 0 ? -c.yOfLine11 : c.yOfLine11);
    }
  }
}

TEST(PrintFile, LinesPerPageAndVerticalMoves) {
  // Z 60: 2860 / 60 = 47.67; Z 0 back to 41.32; V 2 moves two lines down.
  const std::string job = Esc('Z', 60) + "A\n" + "B\n" + Esc('Z', 0) + "C\n" + Esc('V', 2) + "D\n" + Esc('V', 0) + "E";
  for (int slot : {1, -1}) {
    Render r;
    r.run(job, slot);
    const int s = slot > 0 ? -1 : 1;
    std::vector<int> ys;
    for (const DrawCall& t : r.texts()) ys.push_back(t.y);
    EXPECT_EQ(ys, (std::vector<int>{s * 50, s * 97, s * 145, s * 269, s * 310})) << slot;
  }
}

TEST(PrintFile, LeftMarginAtEveryPitch) {
  struct Case {
    const char* name;
    std::string setup;
    int margin;  // R 5: trunc(4 * 254 / pitch)
    int fontWidth;
  };
  const Case cases[] = {
      {"10 cpi", "", 101, 24},
      {"17 cpi", Esc('S', 0x04), 59, 15},
      {"5 cpi", Esc('S', 0x20), 203, 52},
      {"12 cpi elite", Esc('B', 1), 84, 21},
      {"20 cpi elite", Esc('B', 1) + Esc('S', 0x04), 50, 15},
      {"6 cpi elite", Esc('S', 0x20) + Esc('B', 1), 169, 52},
      {"elite off again", Esc('B', 1) + Esc('B', 0), 101, 24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Render r;
    r.run(c.setup + Esc('R', 5) + "a\nb");
    ASSERT_EQ(r.texts().size(), 2u);
    EXPECT_EQ(r.text(0).x, c.margin);  // x moved to the margin
    EXPECT_EQ(r.text(1).x, c.margin);  // the next line starts there
    EXPECT_EQ(r.text(0).font.width, c.fontWidth);
  }
}

TEST(PrintFile, MarginNeverMovesLeftAndColumnsZeroAndOneAreTheEdge) {
  Render r;
  r.run("abcdef" + Esc('R', 2) + "g\n" + "h\n" + Esc('R', 0) + "i\n" + Esc('R', 11) + Esc('R', 1) + "j\n" + "k");
  const auto t = r.texts();
  ASSERT_EQ(t.size(), 11u);
  EXPECT_EQ(t[6].x, 152);  // x stays at 6 cells
  EXPECT_EQ(t[7].x, 25);   // next line at trunc(25.4)
  EXPECT_EQ(t[8].x, 25);   // R 0: margin 0, but x does not move left
  EXPECT_EQ(t[9].x, 254);  // R 11 moved x; R 1 then set the margin back without moving x
  EXPECT_EQ(t[10].x, 0);
}

TEST(PrintFile, ShadeRectangleInBothModes) {
  for (int slot : {1, -1}) {
    Render r;
    // (a parameter 10 would end the line: 11 cells, round(279.4) = 279)
    r.run(Esc('R', 11) + Esc('H', 11) + "Text", slot);
    const auto rects = r.canvas.ofKind(Kind::FillRect);
    ASSERT_EQ(rects.size(), 1u);
    const LogRect expected = slot > 0 ? LogRect{251, -48, 536, -91} : LogRect{251, 48, 536, 91};
    EXPECT_EQ(rects[0].rect, expected) << slot;
    EXPECT_EQ(rects[0].brush, (Brush{0xD0D0D0, BrushStyle::Solid}));
    // x did not move; the text lies on the shade with a clear brush
    EXPECT_EQ(r.text(0).x, 254);
    EXPECT_EQ(r.text(0).brush.style, BrushStyle::Clear);
    ASSERT_GT(r.canvas.calls.size(), 1u);
    EXPECT_EQ(r.canvas.calls[0].kind, Kind::FillRect);
  }
}

TEST(PrintFile, StyleCodes) {
  struct Case {
    int code;
    int width, weight;
    bool underline;
    int secondX;  // advance of one cell
  };
  const Case cases[] = {
      {0xB0, 52, 700, true, 50},   // bold, underline, wide
      {0x24, 52, 400, false, 50},  // 0x20 wins over 0x04
      {0x14, 15, 800, false, 14},  // bold condensed
      {0x10, 24, 800, false, 25},  // bold
      {0x4B, 24, 400, false, 25},  // ignored bits only: normal
      {0xC8, 24, 400, false, 25},  // 200: nothing changes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    Render r;
    r.run(Esc('S', c.code) + "ab");
    const auto t = r.texts();
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0].font.face, "Courier New");
    EXPECT_EQ(t[0].font.height, 46);
    EXPECT_EQ(t[0].font.width, c.width);
    EXPECT_EQ(t[0].font.weight, c.weight);
    EXPECT_EQ(t[0].font.underline, c.underline);
    EXPECT_EQ(t[0].font.color, clBlack);
    EXPECT_EQ(t[1].x, c.secondX);
  }
}

TEST(PrintFile, HeadlineFontAndElite) {
  Render r;
  // S 190: 120 high, bold, natural width; the cell is the width of "A"
  // (the recording canvas measures 0.6 x 120 = 72). B 1 then keeps height
  // and bold but takes the 12-cpi width, weight and advance.
  r.run(Esc('S', 190) + "AB" + Esc('B', 1) + "CD\n" + Esc('S', 0) + "E");
  const auto t = r.texts();
  ASSERT_EQ(t.size(), 5u);
  EXPECT_EQ(t[0].font, (LogFont{"Courier New", 120, 0, 700, false, false, false, clBlack}));
  EXPECT_EQ(t[1].x, 72);
  EXPECT_EQ(t[2].x, 144);
  EXPECT_EQ(t[2].font, (LogFont{"Courier New", 120, 21, 800, false, false, false, clBlack}));
  EXPECT_EQ(t[3].x, 165);  // 144 + 21.17
  EXPECT_EQ(t[4].font, (LogFont{"Courier New", 46, 21, 400, false, false, false, clBlack}));  // elite stays
}

TEST(PrintFile, HeadlineThenPageChangeRecreatesFontAtRememberedStyle) {
  Render r;
  r.run(Esc('S', 0x80) + "a" + Esc('S', 190) + "b" + Esc('F', 0) + "cd");
  ASSERT_EQ(r.printer.pageStarts.size(), 1u);
  const auto t = r.texts();
  ASSERT_EQ(t.size(), 4u);
  EXPECT_EQ(t[1].font.height, 120);
  EXPECT_FALSE(t[1].font.underline);
  // new page: height 120 stays, width and weight of pitch 10, the remembered
  // style (underline, no bold), advance 25.4 again
  EXPECT_EQ(t[2].font, (LogFont{"Courier New", 120, 24, 400, false, true, false, clBlack}));
  EXPECT_EQ(t[2].y, -50);
  EXPECT_EQ(t[3].x, 25);
}

TEST(PrintFile, PageChangesAndTextGedruckt) {
  struct Case {
    const char* name;
    std::string job;
    std::size_t pages;
    bool gedruckt;
  };
  const Case cases[] = {
      {"empty job", "", 0, false},
      {"text", "a", 0, true},
      {"F last: no empty page", "a\n" + Esc('F', 0), 0, true},
      // Empty lines after the last "F" give no empty page, and the page
      // before still counts as printed (the document is ended, not aborted).
      {"F then empty lines", "a\n" + Esc('F', 0) + "\n\n", 0, true},
      {"only empty lines", "\n\n\n", 0, false},
      {"F then text", "a\n" + Esc('F', 0) + "\nb", 1, true},
      {"two page changes", "a" + Esc('F', 0) + "b" + Esc('F', 0) + "c", 2, true},
      {"F with sequences only after it", "a" + Esc('F', 0) + Esc('V', 3), 0, true},
      // The page change owed by the empty line happens before the next "F":
      // the deliberate blank page stays, the trailing "F" adds none.
      {"F, empty line, F: a blank page", "a" + Esc('F', 0) + "\n\n" + Esc('F', 0), 1, false},
      {"F, empty line, text", "a" + Esc('F', 0) + "\n\nb", 1, true},
      {"F, empty lines, shade", "a" + Esc('F', 0) + "\n\n\n" + Esc('H', 2), 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Render r;
    const auto& res = r.run(c.job);
    EXPECT_TRUE(res.opened);
    EXPECT_FALSE(res.failed);
    EXPECT_EQ(r.printer.pageStarts.size(), c.pages);
    EXPECT_EQ(res.Seite, static_cast<int>(c.pages) + 1);
    EXPECT_EQ(res.Text_gedruckt, c.gedruckt);
  }
}

TEST(PrintFile, PageChangeMovesToFirstLineAtMarginAndWaitsForText) {
  Render r;
  r.run(Esc('R', 3) + "line1\nline2" + Esc('F', 0) + Esc('H', 2) + "new\nnext");
  ASSERT_EQ(r.printer.pageStarts.size(), 1u);
  const std::size_t page2 = r.printer.pageStarts[0];
  // The shade after F lies on the old page at the first-line position.
  const auto& calls = r.canvas.calls;
  auto shade = std::find_if(calls.begin(), calls.end(), [](const DrawCall& c) { return c.kind == Kind::FillRect; });
  ASSERT_NE(shade, calls.end());
  EXPECT_LT(static_cast<std::size_t>(shade - calls.begin()), page2);
  EXPECT_EQ(shade->rect, (LogRect{47, -48, 50 + 51 + 3, -91}));
  ASSERT_LT(page2, calls.size());
  EXPECT_EQ(calls[page2].text, "n");
  EXPECT_EQ(calls[page2].x, 50);
  EXPECT_EQ(calls[page2].y, -50);
  EXPECT_EQ(calls.back().y, -91);  // "next" one line below
  EXPECT_TRUE(r.ctx.debugLogged("  DoSeitenwechsel [ND11]"));
}

// After "F" and an empty line the page has changed: shading and a barcode
// that follow are drawn on the new page.
TEST(PrintFile, ShadeAndBarcodeAfterFAndAnEmptyLineAreOnTheNewPage) {
  Render r;
  r.run("eins" + Esc('F', 0) + "\n\n" + Esc('H', 2) + Esc('C', 6) + "123456");
  ASSERT_EQ(r.printer.pageStarts.size(), 1u);
  const std::size_t page2 = r.printer.pageStarts[0];
  const auto& calls = r.canvas.calls;
  auto first = [&](Kind kind) {
    return static_cast<std::size_t>(
        std::find_if(calls.begin(), calls.end(), [&](const DrawCall& c) { return c.kind == kind; }) - calls.begin());
  };
  ASSERT_LT(first(Kind::FillRect), calls.size());
  ASSERT_LT(first(Kind::Polygon), calls.size());
  EXPECT_GE(first(Kind::FillRect), page2);
  EXPECT_GE(first(Kind::Polygon), page2);
  // Two lines below the first line (the end of the line of "F", the empty
  // line): trunc(-50 - 2 x 41.32) + 2.
  EXPECT_EQ(calls[first(Kind::FillRect)].rect.top, -130);
}

TEST(PrintFile, PreviewStopsAtItsFirstPageChange) {
  Render r;
  std::string job = "page1" + Esc('H', 3) + "\r\n";
  job += "ab" + Esc('F', 0) + "cd" + Esc('H', 4) + Esc('C', 3) + "123" + "ef\r\n";
  job += "page2\r\n" + Esc('F', 0) + "page3\r\n";
  const auto& res = r.run(job, -1);
  EXPECT_TRUE(res.Vorschau_Ende);
  EXPECT_EQ(res.Seite, 2);
  EXPECT_EQ(r.canvas.allText(), "page1ab");
  EXPECT_EQ(r.canvas.ofKind(Kind::FillRect).size(), 1u);  // page 2's shade is not drawn
  EXPECT_TRUE(r.canvas.ofKind(Kind::Polygon).empty());   // nor its barcode
  EXPECT_EQ(r.ctx.pump.processCalls, 2);                 // stopped before the third line
  EXPECT_EQ(r.ctx.jobLogs.back(), "[PS] Ausdruck von SPL0001.11 beendet");
}

TEST(PrintFile, BarcodePlacement) {
  for (int slot : {1, -1}) {
    SCOPED_TRACE(slot);
    Render r;
    r.run(Esc('R', 11) + Esc('C', 6) + "123456" + "X", slot);
    const auto bars = r.canvas.ofKind(Kind::Polygon);
    ASSERT_FALSE(bars.empty());
    int minX = INT_MAX, minY = INT_MAX, maxY = INT_MIN;
    for (const DrawCall& p : bars)
      for (const LogPoint& pt : p.points) {
        minX = std::min(minX, pt.x);
        minY = std::min(minY, pt.y);
        maxY = std::max(maxY, pt.y);
      }
    // line height 41.32: one line above the current line, two lines high
    // (round(82.65) = 83)
    EXPECT_EQ(minX, 254);
    if (slot > 0) {
      EXPECT_EQ(maxY, -8);  // trunc(-50 + 41.32)
      EXPECT_EQ(minY, -91);
    } else {
      EXPECT_EQ(minY, 8);  // trunc(50 - 41.32)
      EXPECT_EQ(maxY, 91);
    }
    EXPECT_EQ(r.text(0).x, 279);  // one cell after the barcode's start
    EXPECT_EQ(r.text(0).font.height, 46);  // the generator gave the font back
  }
}

// A 24-bit BMP of w x h pixels, all one colour.
std::string SolidBmp(int w, int h) {
  const int stride = (w * 3 + 3) / 4 * 4;
  std::string s(54 + stride * h, '\x40');
  auto put32 = [&](int at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  std::fill(s.begin(), s.begin() + 54, '\0');
  s[0] = 'B', s[1] = 'M';
  put32(2, static_cast<std::uint32_t>(s.size()));
  put32(10, 54);
  put32(14, 40);
  put32(18, w);
  put32(22, h);
  s[26] = 1;
  s[28] = 24;
  return s;
}

TEST(PrintFile, GraphicsRectanglesForAllAlignments) {
  struct Case {
    int ausr;
    int left;
  };
  const Case cases[] = {{0, 200}, {1, 700}, {2, 1200}};
  for (const Case& c : cases) {
    for (int slot : {1, -1}) {
      SCOPED_TRACE(std::to_string(c.ausr) + (slot > 0 ? " printer" : " preview"));
      Render r;
      test::WriteFile(r.dir.file("logo.bmp"), SolidBmp(600, 200));
      test::WriteFile(r.dir.file("FUSS.BMP"), SolidBmp(100, 100));
      r.ctx.slot.headerName = "logo";
      r.ctx.slot.headerAlign = static_cast<std::uint8_t>(c.ausr);
      r.ctx.slot.headerSideMargin = 20;
      r.ctx.slot.headerEdgeMargin = 15;
      r.ctx.slot.footerName = "fuss.bmp";
      r.ctx.slot.footerAlign = static_cast<std::uint8_t>(c.ausr);
      r.ctx.slot.footerSideMargin = 20;
      r.ctx.slot.footerEdgeMargin = 10;
      r.run("text", slot);
      const auto bmps = r.canvas.ofKind(Kind::Bitmap);
      ASSERT_EQ(bmps.size(), 2u);
      const int s = slot > 0 ? -1 : 1;
      EXPECT_EQ(bmps[0].rect, (LogRect{c.left, s * 150, c.left + 599, s * 349}));
      const int fLeft = c.ausr == 0 ? 200 : c.ausr == 1 ? 950 : 1700;
      EXPECT_EQ(bmps[1].rect, (LogRect{fLeft, s * 2660, fLeft + 99, s * 2759}));
      EXPECT_EQ(bmps[0].bitmapWidth, 600);
      EXPECT_EQ(r.canvas.calls[0].kind, Kind::Bitmap);  // before any text
      EXPECT_TRUE(r.ctx.debugLogged("  Drucke Kopf-Grafiken [ND11]"));
      EXPECT_TRUE(r.ctx.debugLogged("  Drucke Fuss-Grafiken [ND11]"));
      EXPECT_TRUE(r.ctx.slotErrors.empty());
    }
  }
}

TEST(PrintFile, GraphicsOnEveryPageOrPageOneOnly) {
  for (bool s1 : {false, true}) {
    Render r;
    test::WriteFile(r.dir.file("LOGO.BMP"), SolidBmp(10, 10));
    r.ctx.slot.headerName = "logo";
    r.ctx.slot.graphicsFirstPageOnly = s1;
    r.run("a" + Esc('F', 0) + "b" + Esc('F', 0) + "c");
    EXPECT_EQ(r.canvas.ofKind(Kind::Bitmap).size(), s1 ? 1u : 3u);
  }
  Render none;
  none.run("a" + Esc('F', 0) + "b");
  EXPECT_TRUE(none.canvas.ofKind(Kind::Bitmap).empty());
  for (const std::string& l : none.ctx.debugLogs) EXPECT_EQ(l.find("Grafik"), std::string::npos) << l;
}

TEST(PrintFile, GraphicErrorsDoNotEndTheJob) {
  Render r;
  test::WriteFile(r.dir.file("KAPUTT.JPG"), "no jpeg");
  r.ctx.slot.headerName = "fehlt";
  r.ctx.slot.footerName = "kaputt.jpg";
  const auto& res = r.run("text");
  EXPECT_TRUE(res.Text_gedruckt);
  EXPECT_EQ(r.canvas.allText(), "text");
  ASSERT_EQ(r.ctx.slotErrors.size(), 1u);
  EXPECT_EQ(r.ctx.slotErrors[0], (std::pair<int, std::string>{1, "Fehler bei Kopfgrafik"}));
  EXPECT_TRUE(r.ctx.debugLogged("  Kopfgrafik konnte nicht geladen werden:"));
  EXPECT_TRUE(r.ctx.debugLogged("    Drucker #11, Datei:" + r.dir.path() + "/FEHLT.BMP"));
  // The unreadable JPEG is no error: an empty bitmap is drawn as nothing.
  const auto bmps = r.canvas.ofKind(Kind::Bitmap);
  ASSERT_EQ(bmps.size(), 1u);
  EXPECT_EQ(bmps[0].bitmapWidth, 0);
}

TEST(PrintFile, TextIsTranslatedAndDrawnPerCharacter) {
  Render r;
  const auto& res = r.run("Gr\x94\xE1" "e\t\x1Bz");
  EXPECT_TRUE(res.Text_gedruckt);
  EXPECT_EQ(r.canvas.allText(), "Gr\xF6\xDF" "e\t\x1Bz");
  const auto t = r.texts();
  ASSERT_EQ(t.size(), 8u);
  for (std::size_t i = 0; i < t.size(); ++i) {
    EXPECT_EQ(t[i].text.size(), 1u);
    EXPECT_EQ(t[i].x, static_cast<int>(std::trunc(i * 25.4)));
  }
}

TEST(PrintFile, LogLines) {
  Render r;
  r.run("a");
  EXPECT_EQ(r.ctx.debugLogs.front(), "PrintFile SPL0001.11 BEGINN");
  EXPECT_EQ(r.ctx.debugLogs.back(), "PrintFile SPL0001.11 ENDE");
  EXPECT_TRUE(r.ctx.debugLogged("  InitCanvas [ND11]"));
  EXPECT_EQ(r.ctx.jobLogs, (std::vector<std::string>{"[PS] Ausdruck von SPL0001.11 gestartet",
                                                      "[PS] Ausdruck von SPL0001.11 beendet"}));
  EXPECT_TRUE(r.ctx.logs.empty());
}

TEST(PrintFile, UnreadableJobFile) {
  Render r;
  const auto res = PrintFile(r.ctx.env(), r.canvas, 2, "SPL9999.12", &r.printer);
  EXPECT_FALSE(res.opened);
  EXPECT_FALSE(res.Text_gedruckt);
  EXPECT_TRUE(r.canvas.calls.empty());
  EXPECT_EQ(r.ctx.slotErrors, (std::vector<std::pair<int, std::string>>{{2, "DruJob nicht lesbar\r\nSPL9999.12"}}));
  EXPECT_EQ(r.ctx.logs, (std::vector<std::string>{"Fehler #2 beim Öffnen von SPL9999.12 [PrintFile]"}));
  EXPECT_EQ(r.ctx.jobLogs.size(), 1u);  // no end lines
  EXPECT_FALSE(r.ctx.debugLogged("PrintFile SPL9999.12 ENDE"));
}

TEST(PrintFile, ReadErrorGoesThroughTheErrorGuard) {
  Render r;
  // A regular file that opens but cannot be read: the process's memory file
  // (offset 0 is never mapped, a read gives EIO), bound over the job.
  test::WriteFile(r.dir.file("SPL0002.11"), "");
  test::BindMount unreadable("/proc/self/mem", r.dir.file("SPL0002.11"));
  if (!unreadable.mounted()) GTEST_SKIP() << unreadable.why();
  const auto res = PrintFile(r.ctx.env(), r.canvas, -3, "SPL0002.11");
  EXPECT_TRUE(res.failed);
  ASSERT_EQ(r.ctx.logs.size(), 2u);
  EXPECT_EQ(r.ctx.logs[0], "Fehler beim Lesen der Sourcedatei SPL0002.11 [PrintFile]");
  EXPECT_EQ(r.ctx.logs[1].rfind("  --> Fehler: ", 0), 0u);
  EXPECT_EQ(r.ctx.overviewShown, 1);
  EXPECT_EQ(r.ctx.slotErrors, (std::vector<std::pair<int, std::string>>{{-3, "Lesefehler bei DruJob"}}));
  EXPECT_EQ(r.ctx.debugLogs.back(), "PrintFile SPL0002.11 ENDE");  // end lines after an error too
}

TEST(PrintFile, ProgramEndStopsAfterTheCurrentLine) {
  Render r;
  r.ctx.pump.onProcess = [&] {
    if (r.ctx.pump.processCalls == 2) r.ctx.stop = true;
  };
  r.run("one\ntwo\nthree\nfour");
  EXPECT_EQ(r.canvas.allText(), "onetwo");
  EXPECT_EQ(r.ctx.debugLogs.back(), "PrintFile SPL0001.11 ENDE");
}

// A preview rendering that is interrupted by a print of another job (through
// the event pump) keeps its own page and flags.
TEST(PrintFile, NestedRenderingDoesNotDisturbTheOuterOne) {
  Render r;
  test::RecordingCanvas inner;
  test::WriteFile(r.dir.file("SPL0009.11"), "x" + Esc('F', 0) + "y" + Esc('F', 0) + "z");
  bool once = false;
  PrintFileResult innerResult;
  r.ctx.pump.onProcess = [&] {
    if (once) return;
    once = true;
    innerResult = PrintFile(r.ctx.env(), inner, 1, "SPL0009.11");
  };
  const auto& res = r.run("a\nb\nc" + Esc('F', 0) + "d\ne", -1);
  EXPECT_EQ(innerResult.Seite, 3);
  EXPECT_EQ(inner.allText(), "xyz");
  EXPECT_EQ(res.Seite, 2);
  EXPECT_EQ(r.canvas.allText(), "abc");
  EXPECT_EQ(r.texts().back().y, 50 + 82);  // the outer layout went on undisturbed
}

using test::EnsureGuiApp;

// The whole path as the preview draws it: PrintFile onto the Qt canvas of a
// 300-dpi image. The barcode must decode wherever it starts, the text must
// stand in its cells and the shade must lie under it.
TEST(PrintFileOnQtCanvas, PreviewImageWithReadableBarcode) {
  EnsureGuiApp();
  for (int column : {1, 16, 17, 23}) {
    SCOPED_TRACE(column);
    Render r;
    const double s = 300 / 254.0;
    QImage img(static_cast<int>(2100 * s), 400, QImage::Format_RGB32);
    img.fill(Qt::white);
    r.ctx.slot.printHeight = 2970;
    r.ctx.slot.printWidth = 2100;
    test::WriteFile(r.dir.file("SPL0001.11"),
                    Esc('H', 4) + "MMMM\r\n\r\n" + Esc('R', column) + Esc('C', 12) + "202604711001");
    {
      QPainter p(&img);
      QtCanvas canvas = QtCanvas::ForPreview(p, s, QPointF(0, 0));
      r.result = PrintFile(r.ctx.env(), canvas, -1, "SPL0001.11");
    }
    ASSERT_TRUE(r.result.Text_gedruckt);
    // shade under the first cell: grey at its left edge, outside the glyph
    EXPECT_EQ(img.pixel(1, static_cast<int>(52 * s)), qRgb(0xD0, 0xD0, 0xD0));
    // a dark glyph pixel inside the first cell, none left of the page
    bool ink = false;
    for (int y = static_cast<int>(50 * s); y < static_cast<int>(96 * s); ++y)
      for (int x = 0; x < static_cast<int>(25 * s); ++x) ink = ink || qGray(img.pixel(x, y)) < 80;
    EXPECT_TRUE(ink);

    const std::string png = r.dir.file("page.png");
    ASSERT_TRUE(img.save(QString::fromStdString(png), "PNG"));
    std::string out;
    EXPECT_EQ(test::RunCommand("zbarimg --nodbus -q --raw " + png, &out), 0);
    EXPECT_EQ(out, "202604711001\n");
  }
}


// Random jobs full of sequences with random parameters render in both modes
// without a crash. Only the barcode generator may refuse a random text; that
// ends in the error guard with its log lines.
TEST(PrintFile, RandomJobsRenderWithoutError) {
  std::mt19937 rng(4711);
  const char commands[] = "BCFHIRSVZQ";
  for (int i = 0; i < 300; ++i) {
    std::string job;
    const int parts = static_cast<int>(rng() % 40);
    for (int k = 0; k < parts; ++k) {
      switch (rng() % 4) {
        case 0: job += Esc(commands[rng() % 10], static_cast<int>(rng() % 256)); break;
        case 1: job += "\r\n"; break;
        case 2: job += std::string(1, static_cast<char>(rng())); break;
        default: job += "Text \x84\x94\x81"; break;
      }
    }
    for (int slot : {1, -1}) {
      Render r;
      const auto& res = r.run(job, slot);
      ASSERT_TRUE(res.opened);
      if (res.failed) {
        ASSERT_EQ(r.ctx.logs.size(), 2u) << "case " << i;
        ASSERT_EQ(r.ctx.logs[0], "Fehler beim Lesen der Sourcedatei SPL0001.11 [PrintFile]");
        ASSERT_NE(job.find("\x1B\xFF" "C"), std::string::npos) << "case " << i << ": " << r.ctx.logs[1];
      }
      ASSERT_GE(res.Seite, 1);
    }
  }
}

}  // namespace
}  // namespace dkx
