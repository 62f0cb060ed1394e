#pragma once
// A server in a temporary program folder with fake ports: the clock stands
// still unless a test (or the pump hook) moves it, posted print requests wait
// for the test, and the print service records what it is asked to do.
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/FileSystem.h"
#include "server/DKX_MainForm.h"
#include "support/FakePrintService.h"
#include "support/RecordingMessages.h"
#include "support/TestSupport.h"

namespace dkx::test {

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
    form.reset();
    if (::chdir(oldCwd_.c_str()) != 0) ADD_FAILURE() << "chdir back failed";
  }

  // Writes the configuration and starts the server with args.
  void start(const std::string& ini, const std::vector<std::string>& args = {"/D", "/JOBS"}) {
    WriteFile(dir.file("KOR_DKX.INI"), ini);
    form = std::make_unique<TMainForm>(printer, pump, clock, messages);
    form->FormCreate(args);
  }

  std::string job(const std::string& name) const { return dir.file("DruJobs/" + name); }
  void writeJob(const std::string& name, std::size_t size = 64) { WriteFile(job(name), std::string(size, 'x')); }
  std::string mainLog() const { return FileExists(dir.file("KOR_DKX.LOG")) ? ReadFile(dir.file("KOR_DKX.LOG")) : ""; }
  bool logHas(const std::string& text) const { return mainLog().find(text) != std::string::npos; }
  // Runs n timer ticks, each followed by the posted print requests.
  void ticks(int n) {
    for (int i = 0; i < n; ++i) {
      clock.advanceMs(500);
      form->TaskTimerTimer();
      pump.drain();
    }
  }

  TempDir dir;
  FakeClock clock;
  TestPump pump;
  FakePrintService printer;
  RecordingMessages messages;
  std::unique_ptr<TMainForm> form;

 private:
  std::string oldCwd_;
};

}  // namespace dkx::test
