// The output folder shared with writers the server does not see, against
// the real headless server: its "PDFs" folder is a FUSE view (bindfs, the
// stand-in for a network share) of a folder that others change directly.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "e2e/ServerProcess.h"
#include "platform/FileSystem.h"
#include "support/Mounts.h"
#include "support/TestSupport.h"

namespace dkx::test {
namespace {

namespace fs = std::filesystem;

const std::map<std::string, std::string> kNoCups{{"CUPS_SERVER", "/nonexistent/cups.sock"}};

std::string Job(const std::string& marker) { return "Auftrag " + marker + "\r\n" + std::string(48, '-') + "\r\n"; }

// This month's numbered PDF n, as the server names it.
std::string MonthPdf(int n) {
  const std::time_t now = std::time(nullptr);
  std::tm t{};
  localtime_r(&now, &t);
  char name[32];
  std::snprintf(name, sizeof name, "D%02d%02d%03d.pdf", t.tm_year % 100, t.tm_mon + 1, n);
  return name;
}

std::vector<std::string> Pdfs(const std::string& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder))
    if (e.path().extension() == ".pdf") out.push_back(e.path().filename().string());
  return out;
}

// A numbered PDF deleted on the folder's other side, where the server's
// watch of its view sees nothing, right after the server published PDFs
// of its own: the next job still takes the gap.
TEST(SharedOutput, AGapLeftByAWriterTheWatchDoesNotSeeIsFilled) {
  TempDir dir;
  const std::string prog = dir.file("prog");
  const std::string real = dir.file("share");
  ASSERT_TRUE(fs::create_directories(prog + "/DruJobs"));
  ASSERT_TRUE(fs::create_directory(real));
  BindfsView view(real, prog + "/PDFs");
  if (!RequireMounted(view)) return;
  WriteFile(prog + "/KOR_DKX.INI", "[Konfiguration-1]\r\nND-1=KORVAL PDF-Drucker\r\n");
  ServerProcess server(prog, {"/NOGUI"}, kNoCups);

  // Past the start-up delay, one job after the other.
  for (int i = 1; i <= 2; ++i) {
    WriteFile(prog + "/DruJobs/SPL000" + std::to_string(i) + ".1", Job("V" + std::to_string(i)));
    ASSERT_TRUE(WaitFor([&] { return FileExists(real + "/" + MonthPdf(i)); }, 60000))
        << i << "\n" << server.stderrText();
    ASSERT_TRUE(WaitFor([&] { return !FileExists(prog + "/DruJobs/SPL000" + std::to_string(i) + ".1"); }, 30000));
  }
  struct stat before {};
  ASSERT_EQ(::stat((prog + "/PDFs").c_str(), &before), 0);
  ::usleep(20 * 1000);  // the folder's time must be able to move
  ASSERT_EQ(::unlink((real + "/" + MonthPdf(1)).c_str()), 0);
  ASSERT_TRUE(view.waitUntilFolderTimeMoves(before.st_mtim));

  WriteFile(prog + "/DruJobs/SPL0003.1", Job("V3"));
  ASSERT_TRUE(WaitFor([&] { return !FileExists(prog + "/DruJobs/SPL0003.1"); }, 30000)) << server.stderrText();
  EXPECT_EQ(server.stop(5000), 0);
  EXPECT_TRUE(FileExists(real + "/" + MonthPdf(1))) << "the gap was not filled; PDFs: " << Pdfs(real).size();
  EXPECT_FALSE(FileExists(real + "/" + MonthPdf(3)));
  std::string report, text;
  EXPECT_EQ(RunCommand("qpdf --check '" + real + "/" + MonthPdf(1) + "' 2>&1", &report), 0) << report;
  RunCommand("pdftotext -enc UTF-8 '" + real + "/" + MonthPdf(1) + "' -", &text);
  EXPECT_NE(text.find("Auftrag V3"), std::string::npos) << text;
}

}  // namespace
}  // namespace dkx::test
