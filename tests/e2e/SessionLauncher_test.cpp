// The desktop start (the launcher the menu entry and the session autostart
// run) beside a running server: it never starts a second one, it opens the
// page instead. systemctl and xdg-open are stand-ins on PATH that answer as
// told and write down how they were called; the server is the real one.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "e2e/ServerProcess.h"
#include "platform/FileSystem.h"
#include "support/TestSupport.h"

namespace dkx::test {
namespace {

using namespace std::chrono_literals;

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto p = text.find(what); p != std::string::npos; p = text.find(what, p + what.size())) ++n;
  return n;
}

class SessionLauncher : public ::testing::Test {
 protected:
  void SetUp() override {
    // A port of its own: a fixed one is taken by whatever else runs beside
    // the test (another suite's server started the same way).
    port = FreePort();
    ASSERT_GT(port, 0);
    WriteFile(dir.file("sample.ini"),
              "[Konfiguration-1]\r\nND-1=KORVAL PDF-Drucker\r\nWeb-Port=" + std::to_string(port) + "\r\n");
    // The launcher as built, running this build's server and sample.
    ASSERT_EQ(RunCommand("sed -e 's|exec [^ ]*/kor_dkx|exec \"" + BuildDir() + "/kor_dkx\"|' -e 's|cp [^ ]*/KOR_DKX.INI|cp \"" +
                         dir.file("sample.ini") + "\"|' '" + BuildDir() + "/packaging/drukkomat-session' > '" +
                         dir.file("session") + "'"),
              0);
    ASSERT_EQ(RunCommand("mkdir -p '" + dir.file("bin") + "' '" + dir.file("home") + "'"), 0);
    tool("xdg-open", "echo \"$*\" >> '" + dir.file("opened") + "'");
    serviceActive(false);
  }
  void TearDown() override {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      for (int i = 0; i < 100 && ::waitpid(pid_, nullptr, WNOHANG) == 0; ++i) std::this_thread::sleep_for(100ms);
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  void tool(const std::string& name, const std::string& body) {
    WriteFile(dir.file("bin/" + name), "#!/bin/sh\n" + body + "\n");
    ::chmod(dir.file("bin/" + name).c_str(), 0755);
  }
  // systemctl answers "is-active drukkomat.service" as told.
  void serviceActive(bool active) {
    tool("systemctl", "echo \"$*\" >> '" + dir.file("systemctl-calls") + "'\n" +
                          "[ \"$1\" = is-active ] && exit " + (active ? "0" : "3") + "\nexit 1");
  }
  std::string env() const {
    return "env -i PATH='" + dir.file("bin") + ":/usr/bin:/bin' HOME='" + dir.file("home") +
           "' QT_QPA_PLATFORM=offscreen CUPS_SERVER=/nonexistent/cups.sock ";
  }
  // Runs the launcher to its end; its status.
  int runLauncher(std::string* out) { return RunCommand("timeout 20 " + env() + "sh '" + dir.file("session") + "' /NOGUI", out); }
  // Starts the launcher in the background; it becomes the server.
  void startLauncher() {
    pid_ = ::fork();
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      const std::string cmd = "exec " + env() + "sh '" + dir.file("session") + "' /NOGUI 2>'" + dir.file("err") + "'";
      ::execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  std::string userFolder() const { return dir.file("home/.local/share/drukkomat"); }
  std::string userLog() const {
    return FileExists(userFolder() + "/KOR_DKX.LOG") ? ReadFile(userFolder() + "/KOR_DKX.LOG") : "";
  }
  std::string opened() const { return FileExists(dir.file("opened")) ? ReadFile(dir.file("opened")) : ""; }

  TempDir dir;
  int port = 0;
  pid_t pid_ = -1;
};

TEST_F(SessionLauncher, WithTheSystemServiceRunningItOpensThePageAndStartsNothing) {
  serviceActive(true);
  std::string out;
  EXPECT_EQ(runLauncher(&out), 0) << out;
  EXPECT_NE(out.find("Systemdienst"), std::string::npos) << out;
  EXPECT_EQ(opened(), "http://127.0.0.1:8631/\n");
  EXPECT_NE(ReadFile(dir.file("systemctl-calls")).find("is-active"), std::string::npos);
  EXPECT_FALSE(DirectoryExists(userFolder())) << "no program folder, no server";
}

TEST_F(SessionLauncher, WithoutTheServiceItStartsTheUsersServerOnceThenOpensItsPage) {
  startLauncher();
  ASSERT_TRUE(WaitFor([&] { return userLog().find("Kor_DKX: gestartet") != std::string::npos; }, 20000))
      << ReadFile(dir.file("err"));
  EXPECT_EQ(opened(), "");
  // The second desktop start (a new login, the menu entry).
  std::string out;
  EXPECT_EQ(runLauncher(&out), 0) << out;
  EXPECT_NE(out.find("läuft bereits"), std::string::npos) << out;
  EXPECT_EQ(opened(), "http://127.0.0.1:" + std::to_string(port) + "/\n");
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(Count(userLog(), "Kor_DKX: gestartet"), 1u) << userLog();
  EXPECT_EQ(Count(userLog(), "nicht gestartet"), 0u) << userLog();
  EXPECT_EQ(::waitpid(pid_, nullptr, WNOHANG), 0) << "the first server runs on";
}

}  // namespace
}  // namespace dkx::test
