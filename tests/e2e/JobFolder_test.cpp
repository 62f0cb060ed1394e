// The real headless server reading its jobs from a folder named with V=:
// jobs there become PDFs in the program folder, the default job folder is
// left alone, and the path keeps its letter case.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "e2e/ServerProcess.h"
#include "platform/FileSystem.h"
#include "support/TestSupport.h"

namespace dkx::test {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> Entries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(JobFolder, JobsComeFromTheFolderGivenWithVAndTheDefaultFolderIsLeftAlone) {
  TempDir prog, elsewhere;
  // Mixed case: a server that upper-cased the value would find no folder.
  const std::string jobs = elsewhere.file("Auftraege-Lager");
  fs::create_directory(jobs);
  fs::create_directory(prog.file("DruJobs"));
  WriteFile(prog.file("KOR_DKX.INI"), "[Konfiguration-1]\r\nND-1=KORVAL PDF-Drucker\r\n");
  WriteFile(jobs + "/SPL0001.1", "Lieferschein aus dem Lager\r\n" + std::string(40, '-') + "\r\n");
  const std::string ignored = "Auftrag im Standardordner\r\n" + std::string(40, '-') + "\r\n";
  WriteFile(prog.file("DruJobs/SPL0002.1"), ignored);

  ServerProcess server(prog.path(), {"/NOGUI", "V=" + jobs}, {{"CUPS_SERVER", "/nonexistent/cups.sock"}});
  ASSERT_TRUE(WaitFor([&] { return !FileExists(jobs + "/SPL0001.1"); }, 45000)) << server.stderrText();
  // A second job there is printed after the first: had the default folder
  // been scanned, its job, listed since the start, would have come first.
  WriteFile(jobs + "/SPL0003.1", "Zweiter Lieferschein\r\n" + std::string(40, '-') + "\r\n");
  ASSERT_TRUE(WaitFor([&] { return !FileExists(jobs + "/SPL0003.1"); }, 30000)) << server.stderrText();
  EXPECT_EQ(server.stop(), 0) << server.stderrText();
  const std::string log = ReadFile(prog.file("KOR_DKX.LOG"));

  const auto pdfs = Entries(prog.file("PDFs"));
  ASSERT_EQ(pdfs.size(), 2u) << log;
  std::string text;
  for (const std::string& name : pdfs) {
    const std::string pdf = prog.file("PDFs/" + name);
    std::string out;
    EXPECT_EQ(RunCommand("qpdf --check '" + pdf + "'", &out), 0) << out;
    ASSERT_EQ(RunCommand("pdftotext -enc UTF-8 '" + pdf + "' -", &out), 0);
    text += out;
  }
  EXPECT_NE(text.find("Lieferschein aus dem Lager"), std::string::npos) << text;
  EXPECT_NE(text.find("Zweiter Lieferschein"), std::string::npos) << text;
  EXPECT_EQ(text.find("Standardordner"), std::string::npos) << text;
  EXPECT_EQ(ReadFile(prog.file("DruJobs/SPL0002.1")), ignored);
  EXPECT_TRUE(Entries(jobs).empty());
}

}  // namespace
}  // namespace dkx::test
