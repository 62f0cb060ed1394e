#pragma once
// A render context for rendering single jobs outside the server (the command
// line converter, benchmarks): fixed folders, one slot's settings for every
// slot, the system clock, and log lines handed to a sink (none by default).
// Message boxes become sink lines; questions are answered Yes. Nothing waits
// to run beside the rendering: env() has no event pump.
#include <functional>
#include <string>
#include <utility>

#include "platform/Clock.h"
#include "platform/MessageBoxPort.h"
#include "render/RenderContext.h"

namespace dkx {

class StandaloneContext : public RenderContext, public RenderEvents {
 public:
  using Sink = std::function<void(const std::string&)>;

  explicit StandaloneContext(ProgramFolder folder, SlotSettings slotSettings = {})
      : slotSettings(std::move(slotSettings)), folder_(std::move(folder)) {}
  StandaloneContext(const StandaloneContext&) = delete;
  StandaloneContext& operator=(const StandaloneContext&) = delete;

  // Receives log lines and message boxes; debug and job-log lines only when
  // verbose is set.
  Sink sink;
  bool verbose = false;
  SlotSettings slotSettings;  // the settings of every slot
  std::string lastError;      // the last slot error message

  RenderEnv env() { return RenderEnv{*this, *this, nullptr}; }

  // RenderContext
  const ProgramFolder& folder() const override { return folder_; }
  const SlotSettings& settings(int) const override { return slotSettings; }
  std::string slotLabel(int slot) const override { return std::to_string(slot < 0 ? -slot : slot); }
  bool stopRequested() const override { return false; }
  const Clock& clock() const override { return clock_; }
  MessageBoxPort& messages() const override { return boxes_; }

  // RenderEvents
  void log(const std::string& text) override { say(text); }
  void debugLog(const std::string& text) override {
    if (verbose) say(text);
  }
  void jobLog(const std::string& text) override { debugLog(text); }
  void slotError(int, const std::string& msg) override { lastError = msg; }
  void showOverview() override {}
  std::string firstJob(int) const override { return {}; }
  void deleteFirstJob(int) override {}

 private:
  // Boxes as sink lines, Yes to every question.
  class SinkBoxes : public MessageBoxPort {
   public:
    explicit SinkBoxes(const StandaloneContext& owner) : owner_(owner) {}
    void error(const std::string& text) override { owner_.say(text); }
    void information(const std::string& text) override { owner_.say(text); }
    bool question(const std::string&) override { return true; }
    void beep() override {}

   private:
    const StandaloneContext& owner_;
  };

  void say(const std::string& line) const {
    if (sink) sink(line);
  }

  ProgramFolder folder_;
  SystemClock clock_;
  mutable SinkBoxes boxes_{*this};
};

}  // namespace dkx
