// Job discovery: the job folder is scanned per slot on every tick; job files
// are listed in their slot's sorted job list and deleted once handled.
#include <unistd.h>

#include <algorithm>
#include <system_error>
#include <unordered_set>

#include "platform/FileSystem.h"
#include "platform/MessageBoxPort.h"
#include "platform/PrintService.h"
#include "server/DKX_MainForm.h"

namespace dkx {

namespace {

constexpr std::uint64_t kMinJobSize = 40;
constexpr double kSideFileAge = 0.007;       // days, about ten minutes
constexpr double kSmallFileAge = 1.0 / 2880;  // days, 30 seconds
constexpr double kDeleteWait = 0.0001;       // days, 8.64 seconds

bool LessIgnoringCase(const std::string& a, const std::string& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    unsigned char lx = static_cast<unsigned char>(x), ly = static_cast<unsigned char>(y);
    if (lx >= 'A' && lx <= 'Z') lx = static_cast<unsigned char>(lx - 'A' + 'a');
    if (ly >= 'A' && ly <= 'Z') ly = static_cast<unsigned char>(ly - 'A' + 'a');
    return lx < ly;
  });
}

}  // namespace

void TMainForm::ScanDruJobs(int DruNr) {
  TNetzdrucker& s = ND[DruNr];
  const std::string ext = EffDruNr(DruNr);
  const std::string L = s.DruJobs.empty() ? std::string() : s.DruJobs.back();

  // One folder listing serves the three passes: the listing pass changes no
  // file and the side-file pass removes only side files.
  const std::vector<DirEntry> listing = FindFiles(DatenVerz_, "*." + ext);
  const std::string jobPattern = "SPL*." + ext;
  const std::string sidePattern = "TXT*." + ext;

  // Listing pass. The listed names, for a lookup per candidate that stays
  // cheap with thousands of jobs waiting.
  std::unordered_set<std::string> listedNames;
  listedNames.reserve(s.DruJobs.size());
  for (const std::string& j : s.DruJobs) listedNames.insert(LowerAscii(j));
  std::map<std::string, TNetzdrucker::Seen> seenNow;
  for (const DirEntry& e : listing) {
    if (!WildcardMatch(jobPattern, e.name)) continue;
    ProcessMessages();
    if (e.isDirectory) continue;
    SizeProbe probe = ProbeFileSize(JoinPath(DatenVerz_, e.name));
    if (!probe.ok) {
      Log("  Lesen der Dateigröße unmöglich: " + e.name + " #" + std::to_string(probe.error) + " [Verteile_DruJob]");
      continue;
    }
    if (probe.size < kMinJobSize) continue;
    if (!L.empty() && L.compare(0, 4, "SPL9") == 0 && e.name.substr(0, 7) < L.substr(0, 7)) continue;
    if (listedNames.count(LowerAscii(e.name)) != 0) continue;
    // A writer that holds no lock may still be at work: list a file only
    // once its size and time are the same as at the previous scan.
    TNetzdrucker::Seen now{probe.size, e.modified};
    seenNow[e.name] = now;
    auto prev = s.LastSeen.find(e.name);
    if (prev == s.LastSeen.end() || prev->second.size != now.size || prev->second.modified != now.modified) continue;
    auto pos = std::upper_bound(s.DruJobs.begin(), s.DruJobs.end(), e.name, LessIgnoringCase);
    s.DruJobs.insert(pos, e.name);
    listedNames.insert(LowerAscii(e.name));
    seenNow.erase(e.name);
    notifySlot(DruNr);
    DebLog("  DruJob " + e.name + " (" + std::to_string(probe.size) + " Byte) gefunden");
    DruLog("[PS] DruJob " + e.name + " gescannt");
  }
  s.LastSeen = std::move(seenNow);

  // Side-file pass: orphaned side files go after about ten minutes.
  for (const DirEntry& e : listing) {
    if (!WildcardMatch(sidePattern, e.name)) continue;
    ProcessMessages();
    if (e.isDirectory) continue;
    if (clock_.now() - e.modified <= kSideFileAge) continue;
    // The job may be spelt in another case than its side file.
    const std::string jobName = "SPL" + e.name.substr(3);
    if (std::any_of(listing.begin(), listing.end(), [&](const DirEntry& j) { return EqualsIgnoringCase(j.name, jobName); }))
      continue;
    try {
      DeleteFileOrThrow(JoinPath(DatenVerz_, e.name));
    } catch (const std::exception& ex) {
      Log("FEHLER beim Löschen einer einzelnen TXT-Datei: " + e.name + ", " + ex.what());
    }
  }

  // Small-file pass: files too short to be a job go after 30 seconds.
  for (const DirEntry& e : listing) {
    if (!WildcardMatch(jobPattern, e.name)) continue;
    ProcessMessages();
    if (e.isDirectory) continue;
    if (clock_.now() - e.modified <= kSmallFileAge || e.size >= kMinJobSize) continue;
    // The result is not examined: a file that cannot be deleted stays and
    // is tried again at the next scan.
    ::unlink(JoinPath(DatenVerz_, e.name).c_str());
  }
}

std::string TMainForm::FirstJob(int Nr) const {
  if (Nr < 0) Nr = -Nr;
  if (Nr < 1 || Nr > 8 || ND[Nr].DruJobs.empty()) return {};
  return ND[Nr].DruJobs.front();
}

void TMainForm::Del_DruJob(int Nr, int Item) {
  if (Nr < 1 || Nr > 8) return;
  TNetzdrucker& s = ND[Nr];
  if (Item == -1) Item = s.DruJobsSelected >= 0 ? s.DruJobsSelected : 0;
  if (Item < 0 || Item >= static_cast<int>(s.DruJobs.size())) return;

  // The job is named before any wait: a scan while events run may list a
  // job in front of it, which must not be deleted instead.
  const std::string name = s.DruJobs[Item];
  TDateTime deadline = clock_.now() + kDeleteWait;
  if (Item == 0) {
    while (printer_.printing() && clock_.now() < deadline) ProcessMessages();
    if (printer_.printing()) {
      messages_.beep();
      Log("Löschen von " + name + " nicht möglich wegen printing [Del_DruJob]");
      return;
    }
    if (std::find(s.DruJobs.begin(), s.DruJobs.end(), name) == s.DruJobs.end()) return;
  }

  const std::string path = JoinPath(DatenVerz_, name);
  // The list may have changed while events ran; the entry is removed by
  // name, also when a log line below cannot be written.
  struct RemoveEntry {
    TMainForm& form;
    int Nr;
    const std::string& name;
    ~RemoveEntry() {
      TNetzdrucker& s = form.ND[Nr];
      auto it = std::find(s.DruJobs.begin(), s.DruJobs.end(), name);
      if (it != s.DruJobs.end()) s.DruJobs.erase(it);
      if (s.DruJobsSelected >= static_cast<int>(s.DruJobs.size())) s.DruJobsSelected = -1;
      form.notifySlot(Nr);
    }
  } removeEntry{*this, Nr, name};
  try {
    auto st = StatFile(path);
    if (!st) throw std::system_error(ENOENT, std::generic_category(), "Datei nicht gefunden");
    const TDateTime T0 = st->modified;
    TDateTime deadline2 = clock_.now() + kDeleteWait;
    bool sameFileLeft = false;
    auto sameFileThere = [&] {
      auto again = StatFile(path);
      return again && again->modified == T0;
    };
    for (;;) {
      try {
        DeleteFileOrThrow(path);
        DebLog("DruJob gelöscht: " + name);
      } catch (const std::exception& ex) {
        Log("Fehler beim Löschen des DruJobs " + name + ": " + ex.what());
      }
      sameFileLeft = sameFileThere();
      if (!sameFileLeft) break;
      Delay(500);
      // A newer file written under this name while we waited is a new job.
      sameFileLeft = sameFileThere();
      if (!sameFileLeft || clock_.now() > deadline2) break;
    }
    if (sameFileLeft) Log("Unbehebbarer Fehler beim Löschen des DruJobs " + name);
  } catch (const std::exception& ex) {
    Log("Fehler beim Löschen des DruJobs " + name + ": " + ex.what());
  }
}

}  // namespace dkx
