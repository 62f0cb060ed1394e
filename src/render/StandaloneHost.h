#pragma once
// A render host for rendering single jobs outside the server (the command
// line converter, benchmarks): one slot's settings, fixed folders, the
// system clock, and log lines handed to a sink (none by default). Message
// boxes become sink lines; questions are answered Yes.
#include <functional>
#include <string>

#include "platform/Clock.h"
#include "platform/MessageBoxPort.h"
#include "render/RenderHost.h"

namespace dkx {

class StandaloneHost : public RenderHost, private MessageBoxPort {
 public:
  using Sink = std::function<void(const std::string&)>;

  StandaloneHost(std::string aktVerz, std::string datenVerz, SlotSettings settings = {})
      : settings(std::move(settings)), aktVerz_(std::move(aktVerz)), datenVerz_(std::move(datenVerz)) {}

  // Receives log lines and message boxes; debug and job-log lines only when
  // verbose is set.
  Sink sink;
  bool verbose = false;
  SlotSettings settings;
  std::string lastError;  // the last slot error message

  void Log(const std::string& text) override { say(text); }
  void DebLog(const std::string& text) override {
    if (verbose) say(text);
  }
  void DruLog(const std::string& text) override { DebLog(text); }
  void SetErrMsg(int, const std::string& msg) override { lastError = msg; }
  std::string EffDruNr(int DruNr) const override { return std::to_string(DruNr < 0 ? -DruNr : DruNr); }
  const SlotSettings& Slot(int) const override { return settings; }
  std::string AktVerz() const override { return aktVerz_; }
  std::string DatenVerz() const override { return datenVerz_; }
  bool ProgEnde() const override { return false; }
  void ProcessMessages() override {}
  void ShowMainWindow() override {}
  void Delay(int) override {}
  void Del_DruJob(int, int) override {}
  std::string PortDevice(const std::string&) const override { return {}; }
  const Clock& clock() const override { return clock_; }
  MessageBoxPort& messages() override { return *this; }

 private:
  void error(const std::string& text) override { say(text); }
  void information(const std::string& text) override { say(text); }
  bool question(const std::string&) override { return true; }
  void beep() override {}
  void say(const std::string& line) {
    if (sink) sink(line);
  }

  std::string aktVerz_;
  std::string datenVerz_;
  SystemClock clock_;
};

}  // namespace dkx
