/*
 * Implements the helpers on plain POSIX calls and standard streams. File and folder helpers throw
 * when they cannot do their work, whereas the command, account and port helpers report failure by
 * their return value. The pump keeps posted calls in a queue that runs on the caller's thread,
 * when the test asks for it.
 */
#include "support/TestSupport.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace dkx::test {

TempDir::TempDir() {
  // mkdtemp replaces the X's in place, so it needs a writable string, which afterwards holds the
  // real path.
  std::string tmpl = (std::filesystem::temp_directory_path() / "dkxtest-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  // Takes the error instead of an exception, which must not leave a destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  if (!f) throw std::runtime_error("cannot write " + path);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) throw std::runtime_error("cannot read " + path);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

void SetFileAge(const std::string& path, double ageSeconds) {
  struct timeval now {};
  gettimeofday(&now, nullptr);
  // Split again below into seconds and microseconds: now 1000.25 with age 0.5 gives 999.75, so 999
  // and 750000. The access time is set as well.
  double t = now.tv_sec + now.tv_usec / 1e6 - ageSeconds;
  struct timeval tv[2];
  tv[0].tv_sec = tv[1].tv_sec = static_cast<time_t>(t);
  tv[0].tv_usec = tv[1].tv_usec = static_cast<suseconds_t>((t - static_cast<time_t>(t)) * 1e6);
  if (utimes(path.c_str(), tv) != 0) throw std::runtime_error("utimes failed on " + path);
}

void TestPump::processMessages() {
  ++processCalls;
  if (onProcess) onProcess();
  // Counted after the hook, so calls it posts run in this round. Calls posted by the running ones
  // wait for the next round, which keeps a self-reposting call from looping here.
  std::size_t n = queue_.size();
  for (std::size_t i = 0; i < n && !queue_.empty(); ++i) {
    auto fn = std::move(queue_.front());
    // Removed before it runs, because the call may post more or enter the pump again.
    queue_.pop_front();
    fn();
  }
}

void TestPump::drain() {
  // Ends only when the queue is empty, so a call that always posts itself again would never let it
  // return.
  while (!queue_.empty()) {
    auto fn = std::move(queue_.front());
    queue_.pop_front();
    fn();
  }
}

int RunCommand(const std::string& cmd, std::string* out) {
  // The redirection lands at the end of the line, so in a pipeline it covers the last command's
  // error output.
  FILE* p = popen((cmd + " 2>&1").c_str(), "r");
  if (!p) return -1;
  std::array<char, 4096> buf;
  std::string all;
  while (std::size_t n = fread(buf.data(), 1, buf.size(), p)) all.append(buf.data(), n);
  int rc = pclose(p);
  if (out) *out = all;
  // -1 stands for a command ended by a signal, as it does for a failed popen.
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// A port free on every address a moment ago, taken below the kernel's range
// for outgoing connections so that no client socket of a test beside this one
// can hold it by the time the server binds it.
bool EnsureSystemUser(const std::string& name) {
  const std::string known = "id -u " + name + " >/dev/null 2>&1";
  // Up to 50 rounds with 100 ms pauses, about five seconds plus the commands' own time.
  for (int attempt = 0; attempt < 50; ++attempt) {
    if (RunCommand(known) == 0) return true;
    RunCommand("useradd -M -r -s /usr/sbin/nologin " + name + " >/dev/null 2>&1");
    if (RunCommand(known) == 0) return true;
    ::usleep(100 * 1000);
  }
  return false;
}

int FreePort() {
  std::random_device seed;
  // Seeded afresh on each call, so test processes running side by side are unlikely to try the
  // same ports in the same order.
  std::mt19937 pick(seed());
  std::uniform_int_distribution<int> below_ephemeral(10000, 32767);
  for (int attempt = 0; attempt < 200; ++attempt) {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(static_cast<uint16_t>(below_ephemeral(pick)));
    const bool free = ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(s);
    // Closing the socket gives the port up again: nothing reserves it, so the server should bind
    // it soon.
    if (free) return ntohs(a.sin_port);
  }
  return 0;
}

}  // namespace dkx::test
