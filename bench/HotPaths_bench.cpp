// Micro-benchmarks of the hot paths of a PDF job: reading lines, cutting
// them into runs and sequences, DosToAnsi, the writer's TextOut, placing a
// barcode-sized image, and encoding and painting a Code 128 barcode. The
// inputs look like the invoice pages of bench/make_jobs.py.
#include <benchmark/benchmark.h>

#include <string>

#include "barcode/Barcode.h"
#include "pdf/PdfLib.h"
#include "platform/BitmapCanvas.h"
#include "render/Lib_KorDOS.h"

namespace {

using namespace dkx;

std::string Seq(char c, int n) { return std::string("\x1B\xFF", 2) + c + static_cast<char>(n); }

// One item line of an invoice: bold article, umlauts, amounts.
const std::string kItemLine = "  7  " + Seq('S', 0x10) + "B\x81rostuhl Modell K\x94ln         " + Seq('S', 0) +
                              "     26 Stk          860,38      22.369,88";
const std::string kDosText = "Gr\x81\xE1" "e aus K\x94ln: B\x81rost\x81hle, \x9A" "bergr\x94\xE1" "en, \x8E" "pfel & \x99l"
                             "  \xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4";

// A page of 68 such lines, CR LF, with a page break at its end.
std::string InvoicePages(int pages) {
  std::string job;
  for (int p = 0; p < pages; ++p) {
    for (int i = 0; i < 67; ++i) job += kItemLine + "\r\n";
    job += Seq('C', 17) + "RE2026000001P0001" + Seq('F', 0) + "\r\n";
  }
  return job;
}

void BM_JobReaderLines(benchmark::State& state) {
  const std::string job = InvoicePages(100);
  std::size_t lines = 0;
  for (auto _ : state) {
    JobReader reader(job);
    std::string line;
    while (reader.NextLine(line)) ++lines;
    benchmark::DoNotOptimize(line.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(job.size()));
  state.counters["lines/s"] = benchmark::Counter(static_cast<double>(lines), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_JobReaderLines)->Unit(benchmark::kMillisecond);

void BM_ScanLine(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<ScanItem> items = ScanLine(kItemLine);
    benchmark::DoNotOptimize(items.data());
  }
}
BENCHMARK(BM_ScanLine);

void BM_DosToAnsi(benchmark::State& state) {
  for (auto _ : state) {
    std::string ansi = DosToAnsi(kDosText);
    benchmark::DoNotOptimize(ansi.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(kDosText.size()));
}
BENCHMARK(BM_DosToAnsi);

// TextOut of one run into the page content (compression happens at the
// page end and is left out: a new page is started outside the timing).
void BM_TPdfTextOut(benchmark::State& state) {
  const std::string run = DosToAnsi(kDosText) + " (12,50)";
  TPdf pdf;
  pdf.SetFileName("/dev/null");
  pdf.WriteIntoDevice = true;
  pdf.BeginDoc();
  int onPage = 0;
  for (auto _ : state) {
    pdf.TextOut(254, 90 + onPage * 40, run);
    if (++onPage == 68) {
      state.PauseTiming();
      pdf.NewPage();
      onPage = 0;
      state.ResumeTiming();
    }
  }
}
BENCHMARK(BM_TPdfTextOut);

// Placing the barcode bitmap of one invoice page (472 x 80 pixels): samples
// copied, compressed at level 9 and parked in the image's temporary file.
void BM_TPdfDrawBarcodeImage(benchmark::State& state) {
  RgbBitmap bmp(472, 80);
  for (int x = 0; x < 472; x += 6)
    for (int y = 0; y < 80; ++y)
      for (int k = 0; k < 2; ++k) {
        const std::size_t at = (static_cast<std::size_t>(y) * 472 + static_cast<std::size_t>(x + k)) * 3;
        bmp.pixels[at] = bmp.pixels[at + 1] = bmp.pixels[at + 2] = 0;
      }
  TPdf pdf;
  pdf.SetFileName("/dev/null");
  pdf.WriteIntoDevice = true;
  pdf.BeginDoc();
  int placed = 0;
  for (auto _ : state) {
    pdf.Draw(100, 2700, bmp);
    if (++placed == 500) {  // a new document drops the parked images
      state.PauseTiming();
      pdf.BeginDoc();
      placed = 0;
      state.ResumeTiming();
    }
  }
}
BENCHMARK(BM_TPdfDrawBarcodeImage)->Unit(benchmark::kMicrosecond);

void BM_BarcodeEncode(benchmark::State& state) {
  TBarcode bc;
  bc.Typ = bcCodeEAN128_Opt;
  bc.LayoutTyp = ltBarcode;
  bc.MinLineWidth = 2;
  bc.BigLineRatio = 2.5;
  for (auto _ : state) benchmark::DoNotOptimize(bc.GetWidth("RE2026000001P0001"));
}
BENCHMARK(BM_BarcodeEncode);

// Encoding and painting the barcode into its bitmap, as the PDF renderer does.
void BM_BarcodeDrawBitmap(benchmark::State& state) {
  for (auto _ : state) {
    TBarcode bc;
    bc.Typ = bcCodeEAN128_Opt;
    bc.LayoutTyp = ltBarcode;
    bc.Height = 80;
    bc.MinLineWidth = 2;
    bc.BigLineRatio = 2.5;
    RgbBitmap bitmap(bc.GetWidth("RE2026000001P0001") + 2, bc.Height);
    BitmapCanvas canvas(bitmap);
    bc.DrawBarcode(canvas, 0, 0, "RE2026000001P0001");
    benchmark::DoNotOptimize(bitmap.pixels.data());
  }
}
BENCHMARK(BM_BarcodeDrawBitmap)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
