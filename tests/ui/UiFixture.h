#pragma once
// A server with its windows in a temporary program folder: fake clock, test
// pump, fake printers and a recording message box; Qt on the offscreen
// platform. The program folder holds KOR_DKX.INI with the slots the test
// configures and the job folder DruJobs. The windows see the server only as
// the program's windows do; the test reaches its parts through UiTestServer.
#include <sys/stat.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <ostream>

#include <QApplication>
#include <gtest/gtest.h>

#include "UiTestServer.h"
#include "server/ServerSettings.h"
#include "support/FakePrintService.h"
#include "support/RecordingMessages.h"
#include "support/TestSupport.h"
#include "ui/Windows.h"

// Qt's strings in the messages of failed checks as text.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace dkx::test {

// The one QApplication of the test run, created on first use and deleted
// when the tests have run (before static destruction, which Qt's input
// devices do not survive).
inline QApplication*& TestApplication() {
  static QApplication* app = nullptr;
  return app;
}

class ApplicationEnvironment : public ::testing::Environment {
 public:
  void TearDown() override {
    delete TestApplication();
    TestApplication() = nullptr;
  }
};

inline void EnsureApplication() {
  if (QApplication::instance()) return;
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  static int argc = 1;
  static char name[] = "test_ui";
  static char* argv[] = {name, nullptr};
  static const bool registered = [] {
    ::testing::AddGlobalTestEnvironment(new ApplicationEnvironment);
    return true;
  }();
  (void)registered;
  TestApplication() = new QApplication(argc, argv);
}

class UiFixture : public ::testing::Test {
 protected:
  UiFixture() : printer({{"Laser Büro", 200, 287, 1, {{"Schacht 1", 1}, {"Manuell", 4}}}, {"HP LaserJet 4", 203, 290, 1, {}}}, 0) {
    EnsureApplication();
    char buf[4096];
    if (::getcwd(buf, sizeof buf)) oldDir_ = buf;
    if (::chdir(dir.path().c_str()) != 0) ADD_FAILURE() << "chdir";
  }
  ~UiFixture() override {
    windows.reset();
    server.reset();
    if (!oldDir_.empty() && ::chdir(oldDir_.c_str()) != 0) ADD_FAILURE() << "chdir back";
  }

  // Writes the configuration (slot -> printer name, then the further lines
  // of moreIni in the same section), then starts the server with args and
  // the windows with or without a notification area.
  void Start(const std::map<int, std::string>& printers, const std::vector<std::string>& args = {},
             bool tray = false, const std::string& moreIni = {}) {
    std::string ini = "[Konfiguration-1]\n";
    for (const auto& [n, name] : printers) ini += "ND-" + std::to_string(n) + "=" + name + "\n";
    ini += moreIni;
    WriteFile(dir.file("KOR_DKX.INI"), ini);
    ::mkdir(dir.file("DruJobs").c_str(), 0777);
    server = std::make_unique<UiTestServer>(printer, pump, clock, messages);
    windows = std::make_unique<ui::Windows>(*server, pump, tray);
    windows->onProgramEnd = [this] { ++programEnds; };
    server->start(args);
    windows->start();
  }
  // A job file of slot n's effective number, listed by two scans.
  void AddJob(const std::string& name, const std::string& text = {}) {
    WriteFile(dir.file("DruJobs/" + name),
              text.empty() ? "Rechnung 4711\r\nKunde: Muster GmbH\r\nBetrag: 123,45 EUR\r\n" : text);
    SetFileAge(dir.file("DruJobs/" + name), 60);
  }
  // Two scans the settle time apart: the job is listed by the second.
  void ScanTwice(int n) {
    server->jobFolder().scan(n);
    clock.advanceSeconds(kDefaultSettleTime);
    server->jobFolder().scan(n);
  }
  // An error shown on slot n the way a renderer reports one.
  void ShowError(int n, const std::string& msg) { server->renderEnv(nullptr).events.slotError(n, msg); }
  std::string MainLog() const { return ReadFile(dir.file("KOR_DKX.LOG")); }
  int CountInLog(const std::string& what) const {
    const std::string log = MainLog();
    int count = 0;
    for (auto p = log.find(what); p != std::string::npos; p = log.find(what, p + 1)) ++count;
    return count;
  }

  TempDir dir;
  FakeClock clock;
  TestPump pump;
  FakePrintService printer;
  RecordingMessages messages;
  std::unique_ptr<UiTestServer> server;
  std::unique_ptr<ui::Windows> windows;
  int programEnds = 0;

 private:
  std::string oldDir_;
};

}  // namespace dkx::test
