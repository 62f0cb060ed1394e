#pragma once
// A private CUPS scheduler for printing tests.
//
// The fixture runs its own `cupsd -f` with a configuration folder of its
// own (group lp, which the scheduler's User/Group lp needs), listening only
// on a Unix socket in that folder, and points this process at it through
// CUPS_SERVER. Queues deliver through the socket backend to a loopback TCP
// listener (a thread of this process) that writes every job it receives to a
// file, so a test reads exactly the bytes a printer would have got. Qt sends
// PDF; the queues pass it through unchanged, so pdftotext shows the text.
//
// libcups reads CUPS_SERVER once, at its first use, so there is one
// scheduler per test process: Shared() starts it on first call, which must
// come before the first use of Qt printing or libcups. It is stopped by its
// process id when the process ends. A default printer the user set in
// ~/.cups/lpoptions (lpoptions -d) overrides the scheduler's default for
// libcups and Qt alike; the fixture clears PRINTER and LPDEST only.
//
// Under CI=true printing tests must run: RequireCups() fails the calling
// test when the scheduler cannot be started instead of skipping it.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace dkx::test {

class CupsFixture {
 public:
  // Starts the scheduler; throws std::runtime_error with the reason when
  // that is impossible (no cupsd, no group lp, no start within 20 s).
  CupsFixture();
  ~CupsFixture();
  CupsFixture(const CupsFixture&) = delete;
  CupsFixture& operator=(const CupsFixture&) = delete;

  // The process-wide scheduler, started on first call; nullptr with the
  // reason in *why when it cannot run.
  static CupsFixture* Shared(std::string* why = nullptr);
  // True when CI=true is set: printing tests must not be skipped.
  static bool MustRun();

  const std::string& folder() const { return folder_; }
  const std::string& socketPath() const { return socket_; }

  // Adds an enabled queue that delivers to a new loopback listener. With a
  // PPD text the queue uses it (page sizes, printable area, trays); without
  // one it is a raw queue. Throws when lpadmin fails.
  void addQueue(const std::string& name, const std::string& ppd = std::string());
  void setDefault(const std::string& name);
  // Removes the scheduler's default printer setting (no default printer).
  void clearDefault();

  // Ends the scheduler process, as a crash or shutdown would; the folder,
  // the listeners and what they captured stay. Printing through the
  // scheduler fails until restartScheduler() starts it again and adds the
  // same queues and default printer back. Throws when that fails.
  void stopScheduler();
  void restartScheduler();

  // Number of jobs the queue's listener has received completely so far.
  int capturedJobs(const std::string& queue) const;
  // The bytes of the queue's n-th captured job (1-based), waiting at most
  // timeout for it to arrive; nullopt when it did not.
  std::optional<std::string> waitForJob(const std::string& queue, int n, std::chrono::milliseconds timeout) const;
  // Waits until the scheduler holds no unfinished job; false on timeout.
  bool waitUntilIdle(std::chrono::milliseconds timeout) const;

  // Runs a CUPS client command (lpadmin, lpstat, lp, ...) against this
  // scheduler; returns its exit status, output in *out when given.
  int client(const std::string& program, const std::string& args, std::string* out = nullptr) const;

  // A PPD that declares PDF as the printer's own language (so PDF passes
  // through unchanged), default page A5 with a printable area of 384 x 523
  // points (135 x 185 mm), A4 as a second size and three input slots, one
  // with a text longer than 24 characters: support/pdf-pass-through.ppd,
  // which the web tests use too.
  static std::string PdfPassThroughPpd();

 private:
  struct Listener;
  void start();
  void launch();
  void stop();
  void endProcess();
  std::string captureDir(const std::string& queue) const;

  std::string folder_;
  std::string socket_;
  int pid_ = -1;
  std::string cupsd_;
  std::vector<std::unique_ptr<Listener>> listeners_;
  std::vector<std::string> queueArgs_;  // lpadmin arguments of each queue
  std::string default_;
};

// Starts a stopped scheduler again when it goes, also when an assertion
// ended the test early (a failure to start shows in the tests after it).
struct SchedulerRestart {
  CupsFixture* cups;
  ~SchedulerRestart() {
    try {
      cups->restartScheduler();
    } catch (...) {
    }
  }
};

// The shared scheduler for a printing test, the one way tests ask for it.
// When it cannot run, the calling test fails under CI=true and is skipped
// elsewhere, both with the reason in the test's output; nullptr is
// returned and the test must end at once:
//   CupsFixture* cups = RequireCups();
//   if (!cups) return;
CupsFixture* RequireCups();

}  // namespace dkx::test
