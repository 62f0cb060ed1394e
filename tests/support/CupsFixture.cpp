/*
 * Runs cupsd as a child process and captures what its queues send out. start() prepares a
 * temporary folder, the configuration and the environment, then launch() forks the scheduler and
 * polls until it answers. addQueue() opens a Listener and registers its port with lpadmin; the
 * listener's thread turns each connection into a file, which waitForJob() polls for. The lpadmin
 * arguments and the default name are kept, so restartScheduler() can replay them on a new process.
 */
#include "support/CupsFixture.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "support/TestSupport.h"

namespace dkx::test {

namespace {

using namespace std::chrono_literals;

// Looks in fixed folders instead of PATH, which often lacks the sbin folders for ordinary users.
// The first executable hit wins; an empty result means not found.
std::string FindProgram(const char* name) {
  for (const char* dir : {"/usr/sbin", "/usr/local/sbin", "/sbin", "/usr/bin", "/usr/local/bin", "/bin"}) {
    std::string path = std::string(dir) + "/" + name;
    if (::access(path.c_str(), X_OK) == 0) return path;
  }
  return {};
}

void WriteText(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << text;
  // This also catches a failed open, because writing to an unopened stream sets its fail state.
  if (!f) throw std::runtime_error("CupsFixture: cannot write " + path);
}

// An existing folder is accepted and only gets its group and mode set. The chmod is needed because
// mkdir's mode is cut by the umask: with 022, 0770 would become 0750 and group lp could not write.
// A group of -1 leaves the group as it is.
void MakeDir(const std::string& path, mode_t mode, gid_t group) {
  if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST)
    throw std::runtime_error("CupsFixture: cannot create " + path + ": " + std::strerror(errno));
  if (::chown(path.c_str(), static_cast<uid_t>(-1), group) != 0 || ::chmod(path.c_str(), mode) != 0)
    throw std::runtime_error("CupsFixture: cannot give " + path + " to group lp: " + std::strerror(errno));
}

// Makes one shell word of the text. A quote inside closes the word, adds an escaped quote and
// opens it again: it's becomes 'it'\''s'.
std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

}  // namespace

// A loopback TCP listener: each connection is one job, written to
// <dir>/job<N>.bin once the sender has closed it.
struct CupsFixture::Listener {
  std::string queue;
  std::string dir;
  int fd = -1;
  int port = 0;
  std::atomic<bool> stopping{false};
  std::atomic<int> jobs{0};
  std::thread thread;

  // Port 0 lets the kernel pick a free port, which getsockname() then reads back for the queue's
  // address. The thread starts last, once the descriptor and port it may need are set.
  Listener(std::string q, std::string d) : queue(std::move(q)), dir(std::move(d)) {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("CupsFixture: socket failed");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 8) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      ::close(fd);
      throw std::runtime_error("CupsFixture: cannot listen on loopback");
    }
    port = ntohs(addr.sin_port);
    thread = std::thread([this] { run(); });
  }

  // The thread is joined before the descriptor is closed, since it still polls it. Its waits end
  // after 100 ms at the latest, so it soon sees the flag.
  ~Listener() {
    stopping = true;
    if (thread.joinable()) thread.join();
    ::close(fd);
  }

  // Serves one connection at a time; others wait in the listen backlog meanwhile.
  void run() {
    while (!stopping) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      int conn = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (conn < 0) continue;
      std::string data;
      char buf[65536];
      while (!stopping) {
        pollfd c{conn, POLLIN, 0};
        if (::poll(&c, 1, 100) <= 0) continue;
        ssize_t n = ::read(conn, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        // Zero means the sender has closed; a read error ends the job too, and the bytes received
        // until then are kept.
        if (n <= 0) break;
        data.append(buf, static_cast<std::size_t>(n));
      }
      ::close(conn);
      if (data.empty()) continue;  // a connection test of the backend, no job
      // The number is taken only once there is data, so empty connections leave no gap: the first
      // real job is job1.
      const std::string name = dir + "/job" + std::to_string(jobs + 1);
      {
        std::ofstream f(name + ".part", std::ios::binary);
        f.write(data.data(), static_cast<std::streamsize>(data.size()));
      }
      // Readers look for the .bin name only. The stream is closed by now and the rename is atomic,
      // so they don't meet a half-written file.
      std::rename((name + ".part").c_str(), (name + ".bin").c_str());
      // Raised after the rename, so a test that sees a count of 2 can go straight to job2.bin.
      ++jobs;
    }
  }
};

CupsFixture::CupsFixture() { start(); }

CupsFixture::~CupsFixture() { stop(); }

// Only the exact text "true" counts; CI=1 does not.
bool CupsFixture::MustRun() {
  const char* ci = std::getenv("CI");
  return ci && std::string(ci) == "true";
}

CupsFixture* CupsFixture::Shared(std::string* why) {
  static std::unique_ptr<CupsFixture> shared;
  static std::string error;
  static bool tried = false;
  if (!tried) {
    // Set before the attempt, so a failed start is not repeated: later calls get the stored reason
    // at once instead of waiting up to 20 s again.
    tried = true;
    try {
      shared = std::make_unique<CupsFixture>();
    } catch (const std::exception& ex) {
      error = ex.what();
    }
  }
  if (!shared && why) *why = error;
  return shared.get();
}

namespace {
// GTEST_SKIP() returns from the function it stands in and so needs a void one; RequireCups()
// returns a pointer.
void SkipWithoutScheduler(const std::string& why) { GTEST_SKIP() << "no CUPS scheduler here (under CI=true this fails): " << why; }
}  // namespace

CupsFixture* RequireCups() {
  std::string why;
  CupsFixture* cups = CupsFixture::Shared(&why);
  if (cups) return cups;
  if (CupsFixture::MustRun()) {
    ADD_FAILURE() << "a CUPS scheduler is needed under CI=true and could not be started: " << why;
  } else {
    SkipWithoutScheduler(why);
  }
  return nullptr;
}

// The programs and the group are checked before anything is created, so a machine without CUPS is
// left with no stray folder.
void CupsFixture::start() {
  const std::string cupsd = FindProgram("cupsd");
  if (cupsd.empty()) throw std::runtime_error("CupsFixture: cupsd is not installed (package cups)");
  if (FindProgram("lpadmin").empty() || FindProgram("lpstat").empty())
    throw std::runtime_error("CupsFixture: lpadmin/lpstat are not installed (package cups-client)");
  const group* lp = ::getgrnam("lp");
  if (!lp) throw std::runtime_error("CupsFixture: there is no group lp");
  // Copied because getgrnam() returns static storage that a later lookup may overwrite.
  const gid_t gid = lp->gr_gid;

  // /tmp rather than TMPDIR: the socket path must stay short.
  char tmpl[] = "/tmp/dkxcups-XXXXXX";
  if (!::mkdtemp(tmpl)) throw std::runtime_error("CupsFixture: mkdtemp failed");
  folder_ = tmpl;
  socket_ = folder_ + "/cups.sock";
  // mkdtemp() has already made this folder with mode 0700; the call opens it to group lp.
  MakeDir(folder_, 0775, gid);
  for (const char* sub : {"spool", "cache", "state", "tmp", "log", "ppd"}) MakeDir(folder_ + "/" + sub, 0770, gid);
  MakeDir(folder_ + "/capture", 0755, gid);

  WriteText(folder_ + "/cups-files.conf",
            "User lp\nGroup lp\nServerRoot " + folder_ + "\nRequestRoot " + folder_ + "/spool\nCacheDir " + folder_ +
                "/cache\nStateDir " + folder_ + "/state\nTempDir " + folder_ + "/tmp\nAccessLog " + folder_ +
                "/log/access_log\nErrorLog " + folder_ + "/log/error_log\nPageLog " + folder_ + "/log/page_log\n");
  WriteText(folder_ + "/cupsd.conf", "LogLevel warn\nListen " + socket_ +
                                         "\nBrowsing No\nWebInterface No\nDefaultShared No\n"
                                         "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                                         "<Location /admin>\n  Order allow,deny\n  Allow all\n</Location>\n");

  // The process talks to this scheduler only; a default printer from the
  // environment would hide the scheduler's own.
  ::setenv("CUPS_SERVER", socket_.c_str(), 1);
  ::unsetenv("PRINTER");
  ::unsetenv("LPDEST");

  cupsd_ = cupsd;
  launch();
}

// Used for the first start and for each restart; it relies on the folder and configuration that
// start() wrote.
void CupsFixture::launch() {
  // The strings are built before the fork. On a restart the listener threads are running, and a
  // child forked from a threaded process must not count on allocating memory before exec.
  const std::string cupsd = cupsd_;
  const std::string conf = folder_ + "/cupsd.conf";
  const std::string files = folder_ + "/cups-files.conf";
  const std::string out = folder_ + "/log/cupsd.out";
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("CupsFixture: fork failed");
  // The child does not leave this block: if execl() fails, _exit() ends it without running the
  // test process's exit handlers, and the waitpid() below notices.
  if (pid_ == 0) {
    // The scheduler goes with the test process, also when that one crashes.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
      ::dup2(fd, 1);
      ::dup2(fd, 2);
    }
    ::execl(cupsd.c_str(), "cupsd", "-f", "-c", conf.c_str(), "-s", files.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }

  const auto deadline = std::chrono::steady_clock::now() + 20s;
  std::string status;
  while (std::chrono::steady_clock::now() < deadline) {
    int st = 0;
    if (::waitpid(pid_, &st, WNOHANG) == pid_) {
      // The process is already reaped, so its id must not be signalled again by the stop() below.
      pid_ = -1;
      std::string log;
      // Read before stop(), which deletes the folder with the logs.
      RunCommand("cat " + Quote(out) + " " + Quote(folder_ + "/log/error_log"), &log);
      stop();
      throw std::runtime_error("CupsFixture: cupsd ended at start: " + log);
    }
    // The socket file alone proves little, so lpstat must also reach the scheduler. Its last
    // answer stays in status for the timeout message.
    if (::access(socket_.c_str(), F_OK) == 0 && client("lpstat", "-r", &status) == 0 &&
        status.find("not running") == std::string::npos)
      return;
    std::this_thread::sleep_for(50ms);
  }
  // Called by hand because a constructor that throws gets no destructor call.
  stop();
  throw std::runtime_error("CupsFixture: cupsd did not answer within 20 s: " + status);
}

// Asks with SIGTERM, waits up to 5 s and then kills. waitpid() returns 0 only while the child
// still runs. Without a running process the call does nothing.
void CupsFixture::endProcess() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    int st = 0;
    while (::waitpid(pid_, &st, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &st, 0);
        break;
      }
      std::this_thread::sleep_for(20ms);
    }
    pid_ = -1;
  }
}

void CupsFixture::stopScheduler() {
  endProcess();
  // A socket file left behind would look like a scheduler to the clients.
  ::unlink(socket_.c_str());
}

void CupsFixture::restartScheduler() {
  // A running scheduler is left alone, so SchedulerRestart may call this even when the test has
  // already restarted it.
  if (pid_ > 0) return;
  launch();
  std::string out;
  // The stored addresses are still right because the listeners kept their ports while the
  // scheduler was down.
  for (const std::string& args : queueArgs_)
    if (client("lpadmin", args, &out) != 0) throw std::runtime_error("CupsFixture: lpadmin " + args + ": " + out);
  if (!default_.empty()) setDefault(default_);
}

// The order counts: first the sender ends, then the listener threads are joined, and only then
// does the folder they write to go. The error code keeps remove_all() from throwing, as this also
// runs in the destructor.
void CupsFixture::stop() {
  endProcess();
  listeners_.clear();
  if (!folder_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }
}

// The arguments go to a shell as they are, so callers quote names themselves. A program not found
// in the fixed folders is left to the shell's own search.
int CupsFixture::client(const std::string& program, const std::string& args, std::string* out) const {
  std::string path = FindProgram(program.c_str());
  if (path.empty()) path = program;
  return RunCommand(Quote(path) + " -h " + Quote(socket_) + " " + args, out);
}

std::string CupsFixture::captureDir(const std::string& queue) const { return folder_ + "/capture/" + queue; }

void CupsFixture::addQueue(const std::string& name, const std::string& ppd) {
  // The listener runs before the queue exists: the socket backend would
  // otherwise wait before it tries again.
  const std::string dir = captureDir(name);
  // The group stays unchanged: the listener thread of this process writes here, not the scheduler.
  MakeDir(dir, 0755, static_cast<gid_t>(-1));
  listeners_.push_back(std::make_unique<Listener>(name, dir));
  std::string args = "-p " + Quote(name) + " -E -v socket://127.0.0.1:" + std::to_string(listeners_.back()->port);
  if (!ppd.empty()) {
    const std::string file = folder_ + "/" + name + ".ppd";
    WriteText(file, ppd);
    args += " -P " + Quote(file);
  }
  std::string out;
  if (client("lpadmin", args, &out) != 0) throw std::runtime_error("CupsFixture: lpadmin " + args + ": " + out);
  // Stored only after lpadmin accepted them, so a restart does not replay a refused queue.
  queueArgs_.push_back(args);
}

void CupsFixture::setDefault(const std::string& name) {
  std::string out;
  if (client("lpadmin", "-d " + Quote(name), &out) != 0)
    throw std::runtime_error("CupsFixture: lpadmin -d " + name + ": " + out);
  default_ = name;
}

void CupsFixture::clearDefault() {
  // The scheduler keeps its default in printers.conf only while the printer
  // exists; a fresh placeholder queue made default and deleted leaves none.
  std::string out;
  client("lpadmin", "-p dkx-no-default -E -v file:///dev/null", &out);
  client("lpadmin", "-d dkx-no-default", &out);
  if (client("lpadmin", "-x dkx-no-default", &out) != 0)
    throw std::runtime_error("CupsFixture: cannot clear the default printer: " + out);
  // Forgotten here too, or a restart would set the old default again.
  default_.clear();
}

// A queue without a listener counts as 0 jobs.
int CupsFixture::capturedJobs(const std::string& queue) const {
  for (const auto& l : listeners_)
    if (l->queue == queue) return l->jobs;
  return 0;
}

// The file is checked before the deadline, so a job already there is returned even with a timeout
// of 0. With 120 ms it looks at about 0, 50, 100 and 150 ms, then gives up.
std::optional<std::string> CupsFixture::waitForJob(const std::string& queue, int n,
                                                   std::chrono::milliseconds timeout) const {
  const std::string file = captureDir(queue) + "/job" + std::to_string(n) + ".bin";
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (::access(file.c_str(), F_OK) == 0) return ReadFile(file);
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(50ms);
  }
}

// Idle means that lpstat succeeds and lists nothing; a failing lpstat is tried again until the
// timeout.
bool CupsFixture::waitUntilIdle(std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    std::string out;
    if (client("lpstat", "-o", &out) == 0 && out.find_first_not_of(" \r\n") == std::string::npos) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(100ms);
  }
}

std::string CupsFixture::PdfPassThroughPpd() {
  // One file for the C++ tests and the web tests; throws when it cannot be read.
  static const std::string text = ReadFile(DKX_TEST_PPD);
  return text;
}

}  // namespace dkx::test
