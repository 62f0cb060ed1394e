// The real server binary, headless, in a temporary program folder.
#include <gtest/gtest.h>

#include "e2e/ServerProcess.h"
#include "platform/FileSystem.h"
#include "support/TestSupport.h"

namespace dkx::test {
namespace {

const std::map<std::string, std::string> kNoPrinters = {{"CUPS_SERVER", "/nonexistent/cups.sock"}};

TEST(ServerStartup, WritesStartLineCreatesFoldersAndEndsCleanlyOnSigterm) {
  TempDir dir;
  WriteFile(dir.file("KOR_DKX.INI"), "[Konfiguration-1]\r\nND-1=KORVAL PDF-Drucker\r\n");
  ServerProcess server(dir.path(), {"/NOGUI", "k=lager"}, kNoPrinters);
  ASSERT_TRUE(WaitFor([&] {
    return FileExists(dir.file("KOR_DKX.LOG")) && ReadFile(dir.file("KOR_DKX.LOG")).find("\r\n") != std::string::npos;
  }, 15000)) << server.stderrText();
  for (const char* sub : {"PDFs", "MailSend", "MailSig"}) EXPECT_TRUE(DirectoryExists(dir.file(sub))) << sub;
  EXPECT_EQ(server.stop(), 0) << server.stderrText();
  std::string log = ReadFile(dir.file("KOR_DKX.LOG"));
  EXPECT_NE(log.find("Kor_DKX: gestartet "), std::string::npos) << log;
  // First line of a new log: the file did not exist at the first attempt.
  std::string first = log.substr(0, log.find("\r\n"));
  EXPECT_NE(first.find(", K=LAGER (LogV=2)"), std::string::npos) << first;
  EXPECT_NE(first.find(dir.path() + ", K=LAGER"), std::string::npos) << first;
}

TEST(ServerStartup, NoDisplayMeansHeadlessWithOneLogLine) {
  TempDir dir;
  ServerProcess server(dir.path(), {}, {{"CUPS_SERVER", "/nonexistent/cups.sock"}, {"DISPLAY", ""}});
  ASSERT_TRUE(WaitFor([&] {
    return FileExists(dir.file("KOR_DKX.LOG")) &&
           ReadFile(dir.file("KOR_DKX.LOG")).find("ohne Fenster") != std::string::npos;
  }, 15000)) << server.stderrText();
  EXPECT_EQ(server.stop(), 0);
}

TEST(ServerStartup, BlockedOutputFolderFailsWithAClearMessageAndTouchesNothingElse) {
  TempDir dir;
  WriteFile(dir.file("PDFs"), "a regular file in the way");
  ServerProcess server(dir.path(), {"/NOGUI"}, kNoPrinters);
  int rc = server.waitExit(15000);
  EXPECT_NE(rc, 0);
  EXPECT_NE(rc, -1) << "the server did not end by itself";
  std::string err = server.stderrText();
  EXPECT_NE(err.find(dir.file("PDFs")), std::string::npos) << err;
  EXPECT_FALSE(FileExists(dir.file("KOR_DKX.LOG")));
  EXPECT_FALSE(FileExists(dir.file("KOR_DKX.INI")));
}

}  // namespace
}  // namespace dkx::test
