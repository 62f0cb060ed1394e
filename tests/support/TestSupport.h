#pragma once
// Helpers shared by the test folders: a temporary folder that cleans up after
// itself, a fake clock, an event pump the test drives, and small file helpers.
#include <deque>
#include <functional>
#include <string>

#include "platform/Clock.h"
#include "platform/EventPump.h"

namespace dkx::test {

// A fresh folder under the system's temporary folder, removed with all its
// contents when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

void WriteFile(const std::string& path, const std::string& bytes);
std::string ReadFile(const std::string& path);
// Sets a file's modification time to now minus ageSeconds.
void SetFileAge(const std::string& path, double ageSeconds);

// A clock that stands still until the test moves it.
class FakeClock : public Clock {
 public:
  explicit FakeClock(TDateTime start = 46000.5) : now_(start) {}
  TDateTime now() const override { return now_; }
  void set(TDateTime t) { now_ = t; }
  void advanceSeconds(double s) { now_ += s / 86400.0; }
  void advanceMs(double ms) { now_ += ms / 86400000.0; }

 private:
  TDateTime now_;
};

// Posted calls wait until the test runs them. processMessages() runs the
// onProcess hook (a test can move a fake clock there) and then whatever was
// posted before it was called.
class TestPump : public EventPump {
 public:
  void processMessages() override;
  void post(std::function<void()> fn) override { queue_.push_back(std::move(fn)); }
  // Runs posted calls until none is left (also those they post).
  void drain();
  std::size_t pending() const { return queue_.size(); }
  std::function<void()> onProcess;
  int processCalls = 0;

 private:
  std::deque<std::function<void()>> queue_;
};

// Runs a shell command, returns its exit status; output into *out when given.
int RunCommand(const std::string& cmd, std::string* out = nullptr);

// A TCP port free on every address a moment ago, below the kernel's range
// for outgoing connections; 0 when none was found.
int FreePort();

// Makes the system account name (no home, no login shell) unless it exists;
// true when it exists afterwards. Tests beside this one may make the same
// account at the same moment, and useradd refuses while another holds the
// lock of the password file: what counts is the account being there.
bool EnsureSystemUser(const std::string& name);

}  // namespace dkx::test
