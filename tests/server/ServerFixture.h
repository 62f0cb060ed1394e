#pragma once
// A server in a temporary program folder with fake ports: the clock stands
// still unless a test (or the pump hook) moves it, posted print requests wait
// for the test, the print service records what it is asked to do, and the
// renderers are the real ones unless a test sets its own (renderer.onXxx).
// Log files and port devices are the real POSIX ones unless a test points
// logFile or portDevice at a fake before start().
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "platform/FileSystem.h"
#include "server/JobFolder.h"
#include "server/JobRenderers.h"
#include "server/PortOutput.h"
#include "server/PrintServer.h"
#include "server/Scheduler.h"
#include "server/ServerLog.h"
#include "server/SlotTable.h"
#include "server/TestJobRenderer.h"
#include "support/FakePrintService.h"
#include "support/RecordingMessages.h"
#include "support/TestSupport.h"

namespace dkx::test {

// The server with its parts open to the tests that drive one of them.
class TestServer : public PrintServer {
 public:
  using PrintServer::PrintServer;
  using PrintServer::jobFolder;
  using PrintServer::loadConfiguration;
  using PrintServer::portOutput;
  using PrintServer::scheduler;
  using PrintServer::serverLog;
  using PrintServer::slotTable;
};

// Hears how often each slot changed.
class SlotChanges : public ServerObserver {
 public:
  void slotChanged(int slot) override { ++count[static_cast<std::size_t>(slot)]; }
  std::array<int, 9> count{};
};

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    oldCwd_ = CurrentDirectory();
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    ASSERT_EQ(RunCommand("mkdir -p '" + dir.file("DruJobs") + "'"), 0);
    clock.set(SystemClock().now());
    // Every event dispatch lets 10 ms pass, so waits with deadlines end.
    pump.onProcess = [this] { clock.advanceMs(10); };
  }
  void TearDown() override {
    server.reset();
    renderer.real.reset();
    if (::chdir(oldCwd_.c_str()) != 0) ADD_FAILURE() << "chdir back failed";
  }

  // Writes the configuration and starts the server with args.
  void start(const std::string& ini, const std::vector<std::string>& args = {"/D", "/JOBS"}) {
    WriteFile(dir.file("KOR_DKX.INI"), listAtSecondScan ? WithoutSettleTime(ini) : ini);
    startServer(args);
  }
  // Most tests are about what happens once a job is listed: their server
  // lists a job at the second scan that sees it unchanged ("Ruhezeit=0" in
  // the section of K=1), unless their configuration names a settle time of
  // its own. Tests of the settle time clear this.
  bool listAtSecondScan = true;
  static std::string WithoutSettleTime(const std::string& ini) {
    const std::string head = "[Konfiguration-1]\r\n";
    const std::size_t at = ini.find(head);
    if (at == std::string::npos || LowerAscii(ini).find("ruhezeit=") != std::string::npos) return ini;
    return ini.substr(0, at + head.size()) + "Ruhezeit=0\r\n" + ini.substr(at + head.size());
  }
  // Starts a new server in the current folder with args, as the program
  // does; the renderers are the real ones again.
  void startServer(const std::vector<std::string>& args) {
    server.reset();
    renderer.clear();
    server = std::make_unique<TestServer>(printer, pump, clock, messages,
                                          PrintServer::Adapters{logFile, portDevice, &renderer});
    renderer.real = std::make_unique<JobRenderers>(server->renderEnv(&pump), printer);
    server->start(args);
  }

  std::string job(const std::string& name) const { return dir.file("DruJobs/" + name); }
  void writeJob(const std::string& name, std::size_t size = 64) { WriteFile(job(name), std::string(size, 'x')); }
  std::string mainLog() const { return FileExists(dir.file("KOR_DKX.LOG")) ? ReadFile(dir.file("KOR_DKX.LOG")) : ""; }
  bool logHas(const std::string& text) const { return mainLog().find(text) != std::string::npos; }
  // The texts of the main log's lines, without date and time.
  std::vector<std::string> logLines() const {
    std::vector<std::string> lines;
    const std::string log = mainLog();
    for (std::size_t p = 0, e; (e = log.find("\r\n", p)) != std::string::npos; p = e + 2)
      lines.push_back(e - p >= 19 ? log.substr(p + 19, e - p - 19) : log.substr(p, e - p));
    return lines;
  }
  // Runs n timer ticks, each followed by the posted print requests.
  void ticks(int n) {
    for (int i = 0; i < n; ++i) {
      clock.advanceMs(500);
      server->tick();
      pump.drain();
    }
  }

  TempDir dir;
  FakeClock clock;
  TestPump pump;
  FakePrintService printer;
  RecordingMessages messages;
  TestJobRenderer renderer;
  LogFile* logFile = nullptr;        // null: the POSIX log files
  PortDevice* portDevice = nullptr;  // null: the POSIX port devices
  std::unique_ptr<TestServer> server;

 private:
  std::string oldCwd_;
};

}  // namespace dkx::test
