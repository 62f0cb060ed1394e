// DOS mode end to end: the real server sends a job's raw bytes to the device
// that the "Ports" section names.
#include <gtest/gtest.h>

#include "e2e/ServerProcess.h"
#include "platform/FileSystem.h"
#include "support/TestSupport.h"

namespace dkx::test {
namespace {

TEST(PortOutput, SendsTheBytesUpTo0x1AAndKeepsJobsOfAMissingPort) {
  TempDir dir;
  const std::string port3 = dir.file("lpt3.out");
  const std::string port4 = dir.file("no-such-folder/lpt4.out");
  WriteFile(dir.file("KOR_DKX.INI"),
            "[Konfiguration-1]\r\nND-1=Net Use LPT3\r\nDruTyp-1=1\r\nND-2=Net Use LPT4\r\nDruTyp-2=1\r\n"
            "[Ports]\r\nLPT3=" + port3 + "\r\nLPT4=" + port4 + "\r\n");
  ASSERT_EQ(RunCommand("mkdir -p " + dir.file("DruJobs")), 0);
  std::string body;
  for (int i = 0; i < 3; ++i) body += "Zeile " + std::to_string(i) + " \x1b\xff" "S16 mit \x84\x94\x81\r\n";
  const std::string job = body + "\x1a" + "nach dem Ende";
  WriteFile(dir.file("DruJobs/SPL0001.1"), job);
  WriteFile(dir.file("DruJobs/SPL0002.2"), job);

  ServerProcess server(dir.path(), {"/NOGUI", "/D", "/JOBS"}, {{"CUPS_SERVER", "/nonexistent/cups.sock"}});
  // 25 ticks of start-up delay, then one tick to dispatch.
  ASSERT_TRUE(WaitFor([&] { return !FileExists(dir.file("DruJobs/SPL0001.1")); }, 30000)) << server.stderrText();
  ASSERT_TRUE(WaitFor([&] {
    return ReadFile(dir.file("KOR_DKX.LOG")).find("LPT4 konnte nicht geöffnet werden (#") != std::string::npos;
  }, 10000));
  EXPECT_EQ(server.stop(), 0);

  EXPECT_EQ(ReadFile(port3), body);
  EXPECT_TRUE(FileExists(dir.file("DruJobs/SPL0002.2"))) << "a job for a port that cannot be opened stays";
  std::string log = ReadFile(dir.file("KOR_DKX.LOG"));
  EXPECT_NE(log.find("Set ErrorMsg Port LPT4 nicht gefunden [ND2]"), std::string::npos) << log;
  EXPECT_NE(log.find("DruJob gelöscht: SPL0001.1"), std::string::npos) << log;
  std::string jobs = ReadFile(dir.file("Drucken.LOG"));
  EXPECT_NE(jobs.find("[PS] DOS-Ausdruck von SPL0001.1 beendet"), std::string::npos) << jobs;
}

}  // namespace
}  // namespace dkx::test
