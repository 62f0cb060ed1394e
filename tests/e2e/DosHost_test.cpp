// The way offices connect the host: the DOS program runs in DOSBox, which
// mounts the server's job folder as a drive, and the DOS side writes its
// jobs there with DOS commands. Runs the real emulator headless (SDL's dummy
// drivers) against the real server.
#include <gtest/gtest.h>

#include <filesystem>

#include "e2e/ServerProcess.h"
#include "pdf/PdfProbe.h"
#include "platform/FileSystem.h"
#include "support/TestSupport.h"

namespace dkx::test {
namespace {

namespace fs = std::filesystem;

TEST(DosHost, JobsCopiedByABatchFileInDosboxArePrinted) {
  ASSERT_EQ(RunCommand("command -v dosbox >/dev/null"), 0) << "dosbox is not installed (scripts/install-deps.sh)";
  TempDir dir;
  WriteFile(dir.file("KOR_DKX.INI"), "[Konfiguration-1]\r\nND-1=KORVAL PDF-Drucker\r\n");
  fs::create_directories(dir.file("DruJobs"));
  // The DOS side: a job in CP850 (0x81 0xE1 is "üß") and a batch file that
  // copies it twice into the job folder under 8.3 upper-case names.
  fs::create_directories(dir.file("host"));
  WriteFile(dir.file("host/RECHNUNG.TXT"), "Rechnung 4711 aus DOS\r\nVielen Dank, Gr\x81\xe1" "e aus Kiel\r\n");
  WriteFile(dir.file("host/DRUCK.BAT"),
            "@ECHO OFF\r\nCOPY D:\\RECHNUNG.TXT C:\\SPL0001.1\r\nCOPY D:\\RECHNUNG.TXT C:\\SPL0002.1\r\n");
  fs::create_directories(dir.file("home"));

  ServerProcess server(dir.path(), {"/NOGUI"}, {{"CUPS_SERVER", "/nonexistent/cups.sock"}});
  auto logHas = [&](const std::string& text) {
    return FileExists(dir.file("KOR_DKX.LOG")) && ReadFile(dir.file("KOR_DKX.LOG")).find(text) != std::string::npos;
  };
  ASSERT_TRUE(WaitFor([&] { return logHas("Kor_DKX: gestartet"); }, 15000))
      << server.stderrText();

  std::string out;
  const int rc = RunCommand("cd " + ShellQuote(dir.path()) + " && HOME=" + ShellQuote(dir.file("home")) +
                                " SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout 60 dosbox"
                                " -c " + ShellQuote("mount c " + dir.file("DruJobs")) +
                                " -c " + ShellQuote("mount d " + dir.file("host")) +
                                " -c d: -c " + ShellQuote("call DRUCK.BAT") + " -c exit",
                            &out);
  ASSERT_EQ(rc, 0) << out;
  // The emulator has ended: both jobs are in the job folder or already taken.
  ASSERT_TRUE(WaitFor([&] {
    return fs::exists(dir.file("DruJobs/SPL0001.1")) || logHas("SPL0001.1");
  }, 1000)) << out;

  // 25 ticks of start-up delay, then one job per tick or two.
  ASSERT_TRUE(WaitFor([&] {
    return !fs::exists(dir.file("DruJobs/SPL0001.1")) && !fs::exists(dir.file("DruJobs/SPL0002.1"));
  }, 60000)) << server.stderrText();
  EXPECT_EQ(server.stop(), 0);

  std::vector<std::string> pdfs;
  for (const auto& e : fs::directory_iterator(dir.file("PDFs")))
    if (e.path().extension() == ".pdf") pdfs.push_back(e.path().string());
  ASSERT_EQ(pdfs.size(), 2u);
  for (const std::string& pdf : pdfs) {
    SCOPED_TRACE(pdf);
    std::string check;
    EXPECT_EQ(RunCommand("qpdf --check " + ShellQuote(pdf) + " >/dev/null", &check), 0) << check;
    std::string text;
    EXPECT_EQ(RunCommand("pdftotext -q -enc UTF-8 " + ShellQuote(pdf) + " -", &text), 0);
    EXPECT_NE(text.find("Rechnung 4711 aus DOS"), std::string::npos) << text;
    EXPECT_NE(text.find("Grüße aus Kiel"), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace dkx::test
