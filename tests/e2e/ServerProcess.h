#pragma once
// Starts the real server binary in a program folder and stops it again;
// every wait is bounded.
#include <sys/types.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace dkx::test {

std::string BuildDir();
// The server binary where every account can run it. The build folder may
// lie below a folder only its owner can enter (a clone in /root, 0700), so
// another user gets a copy in a folder of its own under /tmp (0755), made
// once per test process and removed at its end.
std::string BinaryForOtherUsers();

class ServerProcess {
 public:
  // Starts build/kor_dkx with args in folder; env entries are added to the
  // environment (QT_QPA_PLATFORM=offscreen is always set). Standard error
  // goes to errFile, by default StderrFile(folder); servers sharing a folder
  // need one each. With user the server runs as that account (the test must
  // run as root), as the packaged service runs as its own, from
  // BinaryForOtherUsers().
  ServerProcess(const std::string& folder, const std::vector<std::string>& args,
                const std::map<std::string, std::string>& env = {}, const std::string& errFile = {},
                const std::string& user = {});
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  // Sends SIGTERM and waits up to timeoutMs; returns the exit status, or -1
  // when the process had to be killed or ended by a signal.
  int stop(int timeoutMs = 10000);
  // Waits up to timeoutMs for the process to end by itself.
  int waitExit(int timeoutMs);
  bool running();
  // Sends sig to the running process.
  void signal(int sig);
  pid_t pid() const { return pid_; }
  std::string stderrText() const;
  // The file that the server's standard error goes to in folder; created
  // before the start it keeps its inode (it is truncated, not replaced).
  static std::string StderrFile(const std::string& folder) { return folder + "/.stderr"; }

 private:
  pid_t pid_ = -1;
  int status_ = -1;
  std::string errFile_;
};

// Polls cond every 50 ms until it holds or timeoutMs have passed.
bool WaitFor(const std::function<bool()>& cond, int timeoutMs);

}  // namespace dkx::test
