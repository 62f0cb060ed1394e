#include "server/JobFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>
#include <unordered_set>

#include "platform/EventPump.h"
#include "platform/FileSystem.h"
#include "platform/MessageBoxPort.h"
#include "platform/PlacedFile.h"
#include "platform/PrintService.h"
#include "platform/ProgramFolder.h"
#include "platform/Wait.h"
#include "render/Lib_KorDOS.h"
#include "server/ServerLog.h"
#include "server/ServerObserver.h"
#include "server/ServerSettings.h"
#include "server/SlotTable.h"
#include "server/TransferMarks.h"

namespace dkx {

namespace {

constexpr std::uint64_t kMinJobSize = 40;
constexpr double kSideFileAge = 0.007;        // days, about ten minutes
constexpr double kSmallFileAge = 1.0 / 2880;  // days, 30 seconds
constexpr double kDeleteWait = 0.0001;        // days, 8.64 seconds
// What the settle time may fall short by: the rounding of times kept in days.
constexpr double kSettleSlack = 0.001;        // seconds

// 0 when this process may remove entries of folder, else the errno a
// removal would give (a read-only folder or file system).
int DeleteRefusal(const std::string& folder) {
  if (::faccessat(AT_FDCWD, folder.empty() ? "/" : folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0) return 0;
  return errno;
}

// Whether a folder with the sticky bit keeps this process from removing a
// file of owner (only the file's or the folder's owner may, or root).
bool StickyRefuses(const std::string& folder, unsigned owner) {
  struct stat st {};
  if (::stat(folder.empty() ? "/" : folder.c_str(), &st) != 0 || (st.st_mode & S_ISVTX) == 0) return false;
  const uid_t me = ::geteuid();
  return me != 0 && me != owner && me != st.st_uid;
}

}  // namespace

JobFolder::JobFolder(const ProgramFolder& folder, const ServerSettings& settings, SlotTable& slots,
                     TransferMarks& marks, ServerLog& log,
                     EventPump& pump, const Clock& clock, PrintService& printer, MessageBoxPort& messages)
    : folder_(folder),
      settings_(settings),
      slots_(slots),
      marks_(marks),
      log_(log),
      pump_(pump),
      clock_(clock),
      printer_(printer),
      messages_(messages) {}

void JobFolder::scan(int n, TDateTime at) {
  const Slot& s = slots_[n];
  const std::string jobs = folder_.jobs();
  const std::string ext = slots_.label(n);
  const std::string last = s.jobs.empty() ? std::string() : s.jobs.back();
  slots_.setJobsWithoutPrinter(n, 0);

  // One folder listing serves the three passes: the listing pass changes no
  // file and the side-file pass removes only side files. The entries are the
  // names themselves: a link is never followed.
  const std::vector<DirEntry> listing = ListEntries(jobs, "*." + ext);
  const std::string jobPattern = "SPL*." + ext;
  const std::string sidePattern = "TXT*." + ext;

  // Anything else under a job's or side file's name is left alone, and
  // logged when it appears.
  std::set<std::string> notRegularNow;
  auto notRegular = [&](const DirEntry& e) {
    if (e.isRegular) return false;
    notRegularNow.insert(e.name);
    if (notRegular_[static_cast<std::size_t>(n)].count(e.name) == 0)
      log_.logProblem("  Keine reguläre Datei, nicht gedruckt: " + e.name + " [Verteile_DruJob]");
    return true;
  };

  // A job the server cannot delete afterwards would be printed again and
  // again: while the folder refuses removals no job is listed.
  std::string note;
  const int refusal = DeleteRefusal(jobs);
  if (refusal != 0 && !listing.empty()) {
    note = "Jobordner: Löschen nicht erlaubt";
    log_.logProblem("Jobordner " + jobs + " erlaubt kein Löschen (#" + std::to_string(refusal) +
                    "), Druckjobs bleiben liegen [Verteile_DruJob]");
  }

  // Listing pass. The listed names, for a lookup per candidate that stays
  // cheap with thousands of jobs waiting.
  std::unordered_set<std::string> listedNames;
  listedNames.reserve(s.jobs.size());
  for (const std::string& j : s.jobs) listedNames.insert(LowerAscii(j));
  std::map<std::string, Seen> seenNow;
  auto& lastSeen = lastSeen_[static_cast<std::size_t>(n)];
  for (const DirEntry& e : listing) {
    if (!WildcardMatch(jobPattern, e.name)) continue;
    pump_.processMessages();
    if (notRegular(e)) continue;
    // A listed job is not probed again: only a new candidate needs its size.
    if (listedNames.count(LowerAscii(e.name)) != 0) continue;
    if (refusal != 0) continue;
    // Read-only: the job of another user is read like the server's own. A
    // file its writer still holds exclusively waits for the next scan.
    // A writer's lock passes (the line on every scan shows it is still
    // held); a file that stays unreadable is a problem line.
    PlacedFile file(JoinPath(jobs, e.name));
    if (file.ok() && file.heldExclusively()) {
      log_.log("  Lesen der Dateigröße unmöglich: " + e.name + " #" + std::to_string(EWOULDBLOCK) +
               " [Verteile_DruJob]");
      continue;
    }
    if (!file.ok()) {
      // Swapped for something else since the listing.
      if (file.notRegular()) {
        notRegular(DirEntry{e.name});
        continue;
      }
      if (file.error() == ENOENT) continue;
      if (note.empty()) note = "DruJob " + e.name + " nicht lesbar";
      log_.logProblem("  Lesen der Dateigröße unmöglich: " + e.name + " #" + std::to_string(file.error()) +
                      " [Verteile_DruJob]");
      continue;
    }
    const std::uint64_t size = file.size();
    if (size < kMinJobSize) continue;
    if (StickyRefuses(jobs, file.owner())) {
      if (note.empty()) note = "DruJob " + e.name + " nicht löschbar";
      log_.logProblem("  DruJob " + e.name + " darf nicht gelöscht werden (Jobordner mit Sticky-Bit), bleibt liegen" +
                      " [Verteile_DruJob]");
      continue;
    }
    // A writer that holds no lock may still be at work: list a file only
    // once its size and time have stayed the same for the settle time. It is
    // measured by our scans, not from the file's time: the writer's clock
    // may be another machine's. A job held back below is measured too, so it
    // is ready when its turn comes.
    Seen seen{size, file.modified(), at};
    auto prev = lastSeen.find(e.name);
    const bool unchanged =
        prev != lastSeen.end() && prev->second.size == size && prev->second.modified == seen.modified;
    if (unchanged) seen.since = prev->second.since;
    seenNow[e.name] = seen;
    if (!last.empty() && last.compare(0, 4, "SPL9") == 0 && e.name.substr(0, 7) < last.substr(0, 7)) continue;
    if (!unchanged || (at - seen.since) * 86400.0 + kSettleSlack < settings_.settleTime) continue;
    slots_.listJob(n, e.name);
    listed_[static_cast<std::size_t>(n)][e.name] = file.identity();
    listedNames.insert(LowerAscii(e.name));
    seenNow.erase(e.name);
    log_.debugLog("  DruJob " + e.name + " (" + std::to_string(size) + " Byte) gefunden");
    log_.jobLog("[PS] DruJob " + e.name + " gescannt");
  }
  lastSeen = std::move(seenNow);

  // Side-file pass: orphaned side files go after about ten minutes. The job
  // names of the listing, for a lookup per side file.
  std::unordered_set<std::string> jobNames;
  bool jobNamesRead = false;
  for (const DirEntry& e : listing) {
    if (!WildcardMatch(sidePattern, e.name)) continue;
    pump_.processMessages();
    if (notRegular(e)) continue;
    if (clock_.now() - e.modified <= kSideFileAge) continue;
    // The job may be spelt in another case than its side file.
    if (!jobNamesRead) {
      jobNamesRead = true;
      for (const DirEntry& j : listing) jobNames.insert(LowerAscii(j.name));
    }
    if (jobNames.count(LowerAscii("SPL" + e.name.substr(3))) != 0) continue;
    try {
      DeleteFileOrThrow(JoinPath(jobs, e.name));
    } catch (const std::exception& ex) {
      log_.log("FEHLER beim Löschen einer einzelnen TXT-Datei: " + e.name + ", " + ex.what());
    }
  }

  // Small-file pass: files too short to be a job go after 30 seconds.
  for (const DirEntry& e : listing) {
    if (!WildcardMatch(jobPattern, e.name)) continue;
    pump_.processMessages();
    if (!e.isRegular) continue;
    if (clock_.now() - e.modified <= kSmallFileAge || e.size >= kMinJobSize) continue;
    // The result is not examined: a file that cannot be deleted stays and
    // is tried again at the next scan.
    ::unlink(JoinPath(jobs, e.name).c_str());
  }

  notRegular_[static_cast<std::size_t>(n)] = std::move(notRegularNow);
  slots_.setFolderNote(n, note);
}

void JobFolder::countUnserved(int n) {
  std::uint64_t count = 0;
  for (const DirEntry& e : ListEntries(folder_.jobs(), "SPL*." + slots_.label(n)))
    if (e.isRegular && e.size >= kMinJobSize) ++count;
  const std::uint64_t before = slots_[n].jobsWithoutPrinter;
  if (count == before) return;
  slots_.setJobsWithoutPrinter(n, count);
  if (before == 0)
    log_.logProblem("Druckjobs warten, aber kein nutzbarer Drucker gewählt [ND" + slots_.label(n) + "]");
}

std::string JobFolder::firstJob(int n) const {
  if (n < 0) n = -n;
  if (!SlotTable::valid(n) || slots_[n].jobs.empty()) return {};
  return slots_[n].jobs.front();
}

void JobFolder::open(const std::string& name, JobFile& file) const {
  file.open(JoinPath(folder_.jobs(), name), kJobOpenAttempts);
}

void JobFolder::deleteJobNamed(int n, const std::string& name, const FileIdentity& read) {
  if (!SlotTable::valid(n)) return;
  const auto& jobs = slots_[n].jobs;
  auto it = std::find(jobs.begin(), jobs.end(), name);
  if (it == jobs.end()) return;
  FileIdentity file = read;
  if (!file.known()) {
    const auto& listed = listed_[static_cast<std::size_t>(n)];
    auto known = listed.find(name);
    if (known != listed.end()) file = known->second;
  }
  deleteEntry(n, static_cast<int>(it - jobs.begin()), file);
}

void JobFolder::deleteJob(int n, int index) {
  if (!SlotTable::valid(n)) return;
  const auto& jobs = slots_[n].jobs;
  if (index < 0 || index >= static_cast<int>(jobs.size())) return;
  const auto& listed = listed_[static_cast<std::size_t>(n)];
  auto known = listed.find(jobs[static_cast<std::size_t>(index)]);
  deleteEntry(n, index, known != listed.end() ? known->second : FileIdentity{});
}

void JobFolder::removeEntry(int n, const std::string& name) {
  listed_[static_cast<std::size_t>(n)].erase(name);
  slots_.removeJob(n, name);
}

void JobFolder::deleteEntry(int n, int index, FileIdentity file) {
  const auto& jobs = slots_[n].jobs;
  // The job is named before any wait: a scan while events run may list a
  // job in front of it, which must not be deleted instead.
  const std::string name = jobs[static_cast<std::size_t>(index)];
  if (index == 0) {
    const TDateTime deadline = clock_.now() + kDeleteWait;
    while (printer_.printing() && clock_.now() < deadline) pump_.processMessages();
    if (printer_.printing()) {
      messages_.beep();
      log_.log("Löschen von " + name + " nicht möglich wegen printing [Del_DruJob]");
      return;
    }
    if (std::find(jobs.begin(), jobs.end(), name) == jobs.end()) return;
  }

  const std::string folder = folder_.jobs();
  // The list may have changed while events ran; the entry is removed by
  // name, also when a log line below cannot be written.
  struct RemoveEntry {
    JobFolder& folder;
    int n;
    const std::string& name;
    ~RemoveEntry() { folder.removeEntry(n, name); }
  } removeEntry{*this, n, name};
  try {
    // An entry nobody saw the file of (none in practice) stands for
    // whatever is under its name now.
    if (!file.known()) {
      const auto now = IdentityOf(folder, name);
      if (!now) throw std::system_error(ENOENT, std::generic_category(), "Datei nicht gefunden");
      file = *now;
    }
    const TDateTime deadline = clock_.now() + kDeleteWait;
    bool first = true;
    bool sameFileLeft = true;
    for (;;) {
      const Removal r = RemoveFileIfSame(folder, name, file);
      // A job that is gone takes its port mark and device hold with it, at
      // once: a log line after it may fail (a log locked too long), and the
      // mark must not outlive its job.
      if (r.result != Removal::Failed) {
        sameFileLeft = false;
        marks_.jobDeleted(name);
      }
      if (r.result == Removal::Removed) {
        log_.debugLog("DruJob gelöscht: " + name);
        break;
      }
      if (r.result == Removal::Gone) {
        if (first) throw std::system_error(ENOENT, std::generic_category(), "Datei nicht gefunden");
        break;
      }
      if (r.result == Removal::Other) {
        // Renamed over or written anew since: a new job, listed again.
        log_.debugLog("DruJob " + name + " ist inzwischen eine neue Datei, bleibt liegen");
        break;
      }
      first = false;
      log_.log("Fehler beim Löschen des DruJobs " + name + ": " +
               std::system_error(r.error, std::generic_category(), JoinPath(folder, name)).what());
      if (clock_.now() > deadline) break;
      WaitWithEvents(pump_, clock_, 500);
    }
    if (sameFileLeft) log_.log("Unbehebbarer Fehler beim Löschen des DruJobs " + name);
  } catch (const std::exception& ex) {
    log_.log("Fehler beim Löschen des DruJobs " + name + ": " + ex.what());
  }
}

}  // namespace dkx
