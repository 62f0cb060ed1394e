/*
 * Runs the server as a child process and keeps its pid until the child has been reaped. The
 * constructor forks, sets up folder, standard error, account and environment in the child, then
 * replaces it with the server binary. running() polls and stores the wait status; waitExit() and
 * stop() build on it through WaitFor, so an exit status stays readable after the process is gone.
 */
#include "e2e/ServerProcess.h"

#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace dkx::test {

std::string BuildDir() {
  const char* d = std::getenv("DKX_BUILD_DIR");
  if (!d) throw std::runtime_error("DKX_BUILD_DIR is not set");
  return d;
}

std::string BinaryForOtherUsers() {
  static const std::string copy = [] {
    char folder[] = "/tmp/dkx-bin-XXXXXX";
    if (!::mkdtemp(folder)) throw std::runtime_error("no folder for the server binary");
    // Static because the exit handler captures nothing; built before the handler is registered, so
    // it is destroyed only after the handler has run.
    static std::string made = folder;
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(made, ignored);
    });
    const std::string binary = made + "/kor_dkx";
    std::filesystem::copy_file(BuildDir() + "/kor_dkx", binary);
    // mkdtemp creates the folder with mode 0700, which other accounts could not enter.
    if (::chmod(folder, 0755) != 0 || ::chmod(binary.c_str(), 0755) != 0)
      throw std::runtime_error("server binary copy not readable for others");
    return binary;
  }();
  return copy;
}

ServerProcess::ServerProcess(const std::string& folder, const std::vector<std::string>& args,
                             const std::map<std::string, std::string>& env, const std::string& errFile,
                             const std::string& user) {
  errFile_ = errFile.empty() ? StderrFile(folder) : errFile;
  // Resolved before the fork, so a failed copy throws in the test process and the copy belongs to
  // it.
  const std::string binary = user.empty() ? BuildDir() + "/kor_dkx" : BinaryForOtherUsers();
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    if (chdir(folder.c_str()) != 0) _exit(126);
    FILE* err = std::freopen(errFile_.c_str(), "w", stderr);
    (void)err;
    // Groups and gid go first: after setuid the process may no longer change them.
    if (!user.empty()) {
      const passwd* pw = ::getpwnam(user.c_str());
      if (!pw || ::setgroups(0, nullptr) != 0 || ::setgid(pw->pw_gid) != 0 || ::setuid(pw->pw_uid) != 0) _exit(125);
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(binary.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(binary.c_str(), argv.data());
    // _exit skips the exit handlers inherited from the test process, one of which deletes the
    // copied binary.
    _exit(127);
  }
}

ServerProcess::~ServerProcess() {
  if (pid_ > 0 && running()) stop(5000);
}

bool ServerProcess::running() {
  if (pid_ <= 0) return false;
  int st = 0;
  pid_t r = waitpid(pid_, &st, WNOHANG);
  if (r == pid_) {
    status_ = st;
    // The pid is reaped and may be reused, so later signals must not go to it.
    pid_ = -1;
    return false;
  }
  return true;
}

int ServerProcess::waitExit(int timeoutMs) {
  WaitFor([this] { return !running(); }, timeoutMs);
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, &status_, 0);
    pid_ = -1;
    return -1;
  }
  return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
}

void ServerProcess::signal(int sig) {
  if (pid_ > 0) kill(pid_, sig);
}

int ServerProcess::stop(int timeoutMs) {
  if (pid_ > 0) kill(pid_, SIGTERM);
  return waitExit(timeoutMs);
}

std::string ServerProcess::stderrText() const {
  std::ifstream f(errFile_);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

bool WaitFor(const std::function<bool()>& cond, int timeoutMs) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // A last check after the deadline; with a timeout of 0 it is the only one.
  return cond();
}

}  // namespace dkx::test
