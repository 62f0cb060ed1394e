// Speed of the PDF writer and the PDF job renderer: a full text page, and a
// three-page job with pitches, underline, a barcode and a logo per page.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "pdf/PdfLib.h"
#include "platform/Clock.h"
#include "render/PdfRender.h"
#include "render/StandaloneContext.h"

namespace {

using namespace dkx;

// Each instance gets its own scratch program folder with the subfolders a job needs, and its
// destructor deletes the whole tree.
class BenchFolder {
 public:
  BenchFolder() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "dkxbench-XXXXXX").string();
    // mkdtemp overwrites the six X's inside tmpl's own buffer, so path can be taken only
    // afterwards.
    if (!mkdtemp(tmpl.data())) std::abort();
    path = tmpl;
    for (const char* d : {"PDFs", "MailSend", "MailSig", "DruJobs"}) std::filesystem::create_directory(path + "/" + d);
  }
  ~BenchFolder() { std::filesystem::remove_all(path); }
  std::string path;
};

// n is cut to one byte: 190 becomes 0xBE, and 0 appends a real NUL, which std::string keeps.
std::string Seq(char c, int n) { return std::string("\x1B\xFF", 2) + c + static_cast<char>(n); }

void BM_TPdfTextPage(benchmark::State& state) {
  BenchFolder dir;
  const std::string line(80, 'x');
  for (auto _ : state) {
    // A new document per iteration, so the time covers everything from opening it to EndDoc.
    TPdf pdf;
    pdf.SetFileName(dir.path + "/page.pdf");
    pdf.BeginDoc();
    for (int i = 0; i < 68; ++i) pdf.TextOut(0, 90 + i * 40, line);
    pdf.EndDoc();
    benchmark::DoNotOptimize(pdf.Data().size());
  }
}
BENCHMARK(BM_TPdfTextPage)->Unit(benchmark::kMillisecond);

void BM_SaveToPdfInvoice(benchmark::State& state) {
  BenchFolder dir;
  StandaloneContext context{ProgramFolder(dir.path)};
  // A 300 x 100 logo as a 24-bit BMP.
  {
    // Rows are padded to a multiple of 4 bytes: 300 * 3 = 900 needs no padding, so the file has 54
    // + 900 * 100 = 90054 bytes.
    const int w = 300, h = 100, row = (w * 3 + 3) / 4 * 4;
    std::string bmp(static_cast<std::size_t>(54 + row * h), '\x80');
    // Numbers are little-endian: the width 300 is stored as 0x2C, 0x01, while the height 100 fits
    // in one byte.
    const unsigned char head[30] = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0,
                                    w & 0xFF, w >> 8, 0, 0, h, 0, 0, 0, 1, 0, 24, 0};
    bmp.replace(0, 30, reinterpret_cast<const char*>(head), 30);
    // Bytes 30 to 53 still hold the 0x80 pixel fill; zeroing them marks the image as uncompressed.
    bmp.replace(30, 24, std::string(24, '\0'));
    std::ofstream(dir.path + "/LOGO.BMP", std::ios::binary) << bmp;
  }
  context.slotSettings.headerName = "logo";
  std::string job;
  for (int page = 0; page < 3; ++page) {
    // The sequence goes only before the second and third page, so no break trails the job.
    if (page > 0) job += Seq('F', 0);
    job += Seq('S', 190) + "Rechnung 4711\r\n" + Seq('S', 0);
    for (int i = 0; i < 50; ++i)
      job += (i % 5 == 0 ? Seq('S', 0x84) : Seq('S', 0)) + "Pos " + std::to_string(i) + "  Artikel \x94\x81\x84 " +
             std::string(40, '.') + "  12,50\r\n";
    job += Seq('C', 10) + "4711000123\r\n";
  }
  // The temporary stream closes at the end of the statement, so the job is complete on disk before
  // the timed loop reads it.
  std::ofstream(dir.path + "/DruJobs/SPL0001.1", std::ios::binary) << job;
  for (auto _ : state) {
    PdfJobOutcome r = SaveToPDF(context.env(), 1, "SPL0001.1", PdfDestination::In(PdfDestination::Folder::MailSend, "R4711.pdf"));
    // A call that writes nothing would look fast, so it fails the benchmark.
    if (!r.written()) state.SkipWithError("no PDF written");
  }
}
BENCHMARK(BM_SaveToPdfInvoice)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
