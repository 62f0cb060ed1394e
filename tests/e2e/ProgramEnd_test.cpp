// The real headless server at program end: without a window nothing can
// change the configuration, so a stop writes nothing, not even the values
// that loading normalises (an empty printer name, the old e-mail name).
// That a changed configuration is saved at the end is shown with the server
// core, where the window's handlers can be called.
#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "e2e/ServerProcess.h"
#include "platform/FileSystem.h"
#include "support/TestSupport.h"

namespace dkx::test {
namespace {

TEST(ProgramEnd, AStopWithoutChangesLeavesTheConfigurationAsItWas) {
  TempDir dir;
  const std::string ini =
      "; von Hand gepflegt\r\n[Konfiguration-1]\r\nND-1=KORVAL PDF/Email-Versand\r\nND-2=\r\nK-Ausr-3=7\r\n"
      "[Fremd]\r\nSchluessel=bleibt\r\n";
  WriteFile(dir.file("KOR_DKX.INI"), ini);
  SetFileAge(dir.file("KOR_DKX.INI"), 3600);
  struct stat before {};
  ASSERT_EQ(::stat(dir.file("KOR_DKX.INI").c_str(), &before), 0);

  ServerProcess server(dir.path(), {"/NOGUI", "/D"}, {{"CUPS_SERVER", "/nonexistent/cups.sock"}});
  ASSERT_TRUE(WaitFor([&] {
    return FileExists(dir.file("KOR_DKX.LOG")) &&
           ReadFile(dir.file("KOR_DKX.LOG")).find("Lade Konfiguration-1") != std::string::npos;
  }, 15000)) << server.stderrText();
  EXPECT_EQ(server.stop(), 0) << server.stderrText();

  EXPECT_EQ(ReadFile(dir.file("KOR_DKX.INI")), ini);
  struct stat after {};
  ASSERT_EQ(::stat(dir.file("KOR_DKX.INI").c_str(), &after), 0);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec) << "the file was rewritten";
  EXPECT_EQ(after.st_ino, before.st_ino) << "the file was replaced";
  EXPECT_EQ(ReadFile(dir.file("KOR_DKX.LOG")).find("Speichern Konfiguration-1"), std::string::npos);
}

// The last line of a run says that the server ended, whether it is stopped
// by SIGTERM (systemctl stop) or by SIGINT (Ctrl+C); once, and after
// everything else it wrote. A start refused because another server runs
// writes no such line.
TEST(ProgramEnd, TheLogEndsWithTheEndLine) {
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    TempDir dir;
    WriteFile(dir.file("KOR_DKX.INI"), "[Konfiguration-1]\r\nND-1=KORVAL PDF-Drucker\r\nWeb-Aktiv=0\r\n");
    ServerProcess server(dir.path(), {"/NOGUI"}, {{"CUPS_SERVER", "/nonexistent/cups.sock"}});
    ASSERT_TRUE(WaitFor([&] {
      return FileExists(dir.file("KOR_DKX.LOG")) && ReadFile(dir.file("KOR_DKX.LOG")).find("Kor_DKX: Jobordner") != std::string::npos;
    }, 15000)) << server.stderrText();
    {
      ServerProcess second(dir.path(), {"/NOGUI"}, {{"CUPS_SERVER", "/nonexistent/cups.sock"}}, dir.file(".stderr-2"));
      ASSERT_TRUE(WaitFor([&] { return !second.running(); }, 15000));
    }
    server.signal(sig);
    ASSERT_TRUE(WaitFor([&] { return !server.running(); }, 30000)) << server.stderrText();
    const std::string log = ReadFile(dir.file("KOR_DKX.LOG"));
    const std::string end = "Kor_DKX: beendet";
    const auto at = log.find(end);
    ASSERT_NE(at, std::string::npos) << log;
    EXPECT_EQ(log.find(end, at + 1), std::string::npos) << "one end line: " << log;
    EXPECT_NE(log.find("nicht gestartet"), std::string::npos) << "the second start was refused: " << log;
    const auto lineEnd = log.find('\n', at);
    EXPECT_TRUE(lineEnd == std::string::npos || log.find_first_not_of("\r\n", lineEnd) == std::string::npos)
        << "the end line is the last: " << log;
    EXPECT_NE(server.stderrText().find(end), std::string::npos) << "and it reaches the journal";
  }
}

}  // namespace
}  // namespace dkx::test
