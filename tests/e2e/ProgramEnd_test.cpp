// The real headless server at program end: without a window nothing can
// change the configuration, so a stop writes nothing, not even the values
// that loading normalises (an empty printer name, the old e-mail name).
// That a changed configuration is saved at the end is shown with the server
// core, where the window's handlers can be called.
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

}  // namespace
}  // namespace dkx::test
