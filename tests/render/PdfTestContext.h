#pragma once
// A render context for the PDF and e-mail delivery tests: a program folder
// with the output folders and a job folder in a temporary directory,
// recorded log lines and slot messages, job lists per slot, a fake clock and
// a test pump that counts its calls and runs onProcess.
#include <array>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/FileSystem.h"
#include "platform/MessageBoxPort.h"
#include "render/RenderContext.h"
#include "support/TestSupport.h"

namespace dkx::test {

class RecordingMessages : public MessageBoxPort {
 public:
  void error(const std::string& text) override { errors.push_back(text); }
  void information(const std::string& text) override { infos.push_back(text); }
  bool question(const std::string&) override { return true; }
  void beep() override { ++beeps; }
  std::vector<std::string> errors, infos;
  int beeps = 0;
};

class PdfTestContext : public RenderContext, public RenderEvents {
 public:
  // clockStart: the fake clock's date-time (2026-12-15 12:00 by default).
  explicit PdfTestContext(TDateTime clockStart = 46371.5) : clock_(clockStart) {
    for (const char* d : {"PDFs", "MailSend", "MailSig", "DruJobs"})
      std::filesystem::create_directory(dir.file(d));
  }
  PdfTestContext(const PdfTestContext&) = delete;
  PdfTestContext& operator=(const PdfTestContext&) = delete;

  // The context, its events and the test pump for one rendering.
  RenderEnv env() { return RenderEnv{*this, *this, &pump}; }

  // RenderContext
  const ProgramFolder& folder() const override { return folder_; }
  const SlotSettings& settings(int slot) const override { return slots.at(static_cast<std::size_t>(slot)); }
  std::string slotLabel(int slot) const override { return std::to_string(slot + firstSlotNumber - 1); }
  bool stopRequested() const override { return false; }
  const Clock& clock() const override { return clock_; }
  MessageBoxPort& messages() const override { return messages_; }

  // RenderEvents
  void log(const std::string& text) override { logs.push_back(text); }
  void debugLog(const std::string& text) override { debugLogs.push_back(text); }
  void jobLog(const std::string& text) override { jobLogs.push_back(text); }
  void slotError(int slot, const std::string& msg) override { slotErrors.emplace_back(slot, msg); }
  void showOverview() override { ++overviewShown; }
  std::string firstJob(int slot) const override {
    const auto& list = jobs.at(static_cast<std::size_t>(slot));
    return list.empty() ? std::string() : list.front();
  }
  void deleteFirstJob(int slot) override {
    deleted.push_back(slot);
    auto& list = jobs.at(static_cast<std::size_t>(slot));
    if (list.empty()) return;
    std::filesystem::remove(folder_.job(list.front()));
    list.erase(list.begin());
  }

  // Writes a job file into the job folder and lists it for the slot.
  std::string addJob(const std::string& name, const std::string& bytes, int slot = 1) {
    WriteFile(folder_.job(name), bytes);
    jobs.at(static_cast<std::size_t>(slot)).push_back(name);
    return folder_.job(name);
  }

  bool hasLog(const std::string& line) const { return Contains(logs, line); }
  bool hasDebugLog(const std::string& line) const { return Contains(debugLogs, line); }
  static bool Contains(const std::vector<std::string>& v, const std::string& s) {
    for (const auto& x : v)
      if (x == s) return true;
    return false;
  }

  TempDir dir;
  int firstSlotNumber = 1;  // the label of slot 1 ("D=" shifts it)
  std::array<SlotSettings, 9> slots{};
  std::array<std::vector<std::string>, 9> jobs{};
  std::vector<std::string> logs, debugLogs, jobLogs;
  std::vector<std::pair<int, std::string>> slotErrors;
  std::vector<int> deleted;  // the slots whose first job was deleted
  int overviewShown = 0;
  TestPump pump;             // processCalls, onProcess
  FakeClock clock_;
  mutable RecordingMessages messages_;

 private:
  ProgramFolder folder_{dir.path()};
};

}  // namespace dkx::test
