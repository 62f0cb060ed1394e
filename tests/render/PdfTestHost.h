/*
 * Gives the rendering code a scripted host whose recorded effects a test can read back afterwards.
 * A test files a job with addJob, which writes the bytes to disk and queues the bare name; the
 * code under test can then fetch that name through FirstJob and drop it through Del_DruJob, so the
 * queue and the job folder change together. Log lines, slot messages and window calls end up in
 * public vectors and counters, and ProcessMessages hands control back to the test in the middle of
 * a run.
 */
#pragma once
// A RenderHost for the PDF and e-mail delivery tests: a program folder with
// the output folders and a job folder in a temporary directory, recorded
// log lines and slot messages, job lists per slot, a fake clock.
#include <array>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/FileSystem.h"
#include "platform/MessageBoxPort.h"
#include "render/RenderHost.h"
#include "support/TestSupport.h"

namespace dkx::test {

class RecordingMessages : public MessageBoxPort {
 public:
  void error(const std::string& text) override { errors.push_back(text); }
  void information(const std::string& text) override { infos.push_back(text); }
  // Answers yes at once, so the caller goes down its confirmed branch; the question's text is not
  // recorded.
  bool question(const std::string&) override { return true; }
  void beep() override { ++beeps; }
  std::vector<std::string> errors, infos;
  int beeps = 0;
};

class PdfTestHost : public RenderHost {
 public:
  // clockStart: the fake clock's date-time (2026-12-15 12:00 by default).
  explicit PdfTestHost(TDateTime clockStart = 46371.5) : clock_(clockStart) {
    // DruJobs must match the folder that DatenVerz returns, because addJob writes there without
    // creating it.
    for (const char* d : {"PDFs", "MailSend", "MailSig", "DruJobs"})
      std::filesystem::create_directory(dir.file(d));
  }

  void Log(const std::string& text) override { logs.push_back(text); }
  void DebLog(const std::string& text) override { debLogs.push_back(text); }
  void DruLog(const std::string& text) override { druLogs.push_back(text); }
  void SetErrMsg(int DruNr, const std::string& msg) override { errMsgs.emplace_back(DruNr, msg); }
  // With ErsteDruNr = 5, slot 3 is labelled 3 + 5 - 1 = "7"; the default of 1 leaves the number
  // unchanged.
  std::string EffDruNr(int DruNr) const override { return std::to_string(DruNr + ErsteDruNr - 1); }
  const SlotSettings& Slot(int DruNr) const override { return slots.at(static_cast<std::size_t>(DruNr)); }
  std::string AktVerz() const override { return dir.path(); }
  std::string DatenVerz() const override { return dir.file("DruJobs"); }
  bool ProgEnde() const override { return false; }
  void ProcessMessages() override {
    // Counted before the callback, so onProcess already sees the number of the current call, 1 on
    // the first.
    ++processCalls;
    if (onProcess) onProcess();
  }
  void ShowMainWindow() override { ++shown; }
  void Delay(int) override {}
  void Del_DruJob(int Nr, int Item) override {
    // Recorded ahead of the range check: a request for an item that isn't there still shows up
    // here, while list and disk stay as they are.
    deleted.emplace_back(Nr, Item);
    auto& list = jobs.at(static_cast<std::size_t>(Nr));
    if (Item < 0 || Item >= static_cast<int>(list.size())) return;
    // The file goes first because its name is read from the list entry that the next line erases.
    std::filesystem::remove(JoinPath(DatenVerz(), list[static_cast<std::size_t>(Item)]));
    list.erase(list.begin() + Item);
  }
  std::string FirstJob(int Nr) const override {
    const auto& list = jobs.at(static_cast<std::size_t>(Nr));
    return list.empty() ? std::string() : list.front();
  }
  std::string PortDevice(const std::string& port) const override { return "/dev/null-" + port; }
  const Clock& clock() const override { return clock_; }
  MessageBoxPort& messages() override { return messages_; }

  // Writes a job file into the job folder and lists it for slot DruNr.
  std::string addJob(const std::string& name, const std::string& bytes, int DruNr = 1) {
    WriteFile(JoinPath(DatenVerz(), name), bytes);
    jobs.at(static_cast<std::size_t>(DruNr)).push_back(name);
    return JoinPath(DatenVerz(), name);
  }

  bool hasLog(const std::string& line) const { return Contains(logs, line); }
  bool hasDebLog(const std::string& line) const { return Contains(debLogs, line); }
  static bool Contains(const std::vector<std::string>& v, const std::string& s) {
    for (const auto& x : v)
      if (x == s) return true;
    return false;
  }

  TempDir dir;
  int ErsteDruNr = 1;
  std::array<SlotSettings, 9> slots{};
  std::array<std::vector<std::string>, 9> jobs{};
  std::vector<std::string> logs, debLogs, druLogs;
  std::vector<std::pair<int, std::string>> errMsgs;
  std::vector<std::pair<int, int>> deleted;
  int processCalls = 0;
  int shown = 0;
  std::function<void()> onProcess;
  FakeClock clock_;
  RecordingMessages messages_;

};

}  // namespace dkx::test
