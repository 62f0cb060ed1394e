// A billing run end to end: hundreds of jobs waiting in two PDF slots are
// printed back to back, not one per timer tick. The real headless server
// gets 300 small jobs; every one must come out as exactly one valid PDF that
// holds its own number, in round-robin order of the two slots, and the run
// must take far fewer ticks than jobs (with one job per tick it cannot).
//
// Ticks are counted, not timed: a job file for a third slot is held under an
// exclusive lock for the whole run, so every tick's scan of that slot writes
// one "Lesen der Dateigröße unmöglich" line to the log.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/ServerProcess.h"
#include "platform/FileSystem.h"
#include "support/TestSupport.h"

namespace dkx::test {
namespace {

namespace fs = std::filesystem;

constexpr int kJobs = 300;  // 150 per slot

std::string JobName(int k) {
  char name[32];
  std::snprintf(name, sizeof name, "SPL%05d.%d", k, k % 2 == 1 ? 1 : 2);
  return name;
}

std::string Marker(int k) {
  char m[16];
  std::snprintf(m, sizeof m, "DRAIN%05dX", k);
  return m;
}

// A short job in CP850 with the job's marker once.
std::string JobText(int k) {
  return "Rechnung f\x81r Kunde " + std::to_string(1000 + k) + "\r\n" + "Beleg " + Marker(k) + "\r\n" +
         "Position 1  B\x81roklammern   12,50\r\nPosition 2  Ordner         3,20\r\n";
}

// Holds an exclusive lock on a file, as a writer at work does.
class HeldFile {
 public:
  explicit HeldFile(const std::string& path) {
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0 || ::flock(fd_, LOCK_EX) != 0) throw std::runtime_error("cannot lock " + path);
    const std::string body(100, 'x');
    if (::write(fd_, body.data(), body.size()) != static_cast<ssize_t>(body.size()))
      throw std::runtime_error("cannot write " + path);
  }
  ~HeldFile() {
    if (fd_ >= 0) ::close(fd_);
  }

 private:
  int fd_ = -1;
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

TEST(Drain, ThreeHundredJobsInTwoSlotsComeOutOnceEachInRoundRobinOrderFasterThanOnePerTick) {
  TempDir dir;
  WriteFile(dir.file("KOR_DKX.INI"),
            "[Konfiguration-1]\r\nND-1=KORVAL PDF-Drucker\r\nND-2=KORVAL PDF-Drucker\r\n"
            "ND-3=KORVAL PDF-Drucker\r\n");
  const std::string jobs = dir.file("DruJobs");
  ASSERT_TRUE(fs::create_directories(jobs));
  for (int k = 1; k <= kJobs; ++k) WriteFile(jobs + "/" + JobName(k), JobText(k));
  // Slot 3's scan meets this file on every tick and cannot list it.
  const std::string tickFile = "SPL00001.3";
  HeldFile held(jobs + "/" + tickFile);

  ServerProcess server(dir.path(), {"/NOGUI", "/D"}, {{"CUPS_SERVER", "/nonexistent/cups.sock"}});
  // Start-up delay of 25 ticks, then the run. Bounded generously for a
  // loaded machine and the sanitizer build; one job per tick would end in
  // about 160 s, so the tick count below (not this wait) tells the two apart.
  auto remaining = [&] {
    int n = 0;
    for (const auto& e : fs::directory_iterator(jobs))
      if (e.path().extension() != ".3") ++n;
    return n;
  };
  ASSERT_TRUE(WaitFor([&] { return remaining() == 0; }, 300000))
      << remaining() << " jobs left\n" << server.stderrText();
  EXPECT_EQ(server.stop(), 0) << server.stderrText();

  // The log: the order of the deletions (each after its output) and the
  // ticks between the first and the last one.
  const std::vector<std::string> log = Lines(ReadFile(dir.file("KOR_DKX.LOG")));
  const std::regex deleted(R"(DruJob gelöscht: (SPL(\d{5})\.([12])))");
  std::vector<int> order;      // job numbers in deletion order
  std::vector<int> slotOrder;  // their slots
  int allTicks = 0;  // tick lines in the whole log
  int ticks = 0;     // those after the first deletion
  int ticksBefore = 0;  // tick lines up to the last deletion
  for (const std::string& line : log) {
    std::smatch m;
    if (std::regex_search(line, m, deleted)) {
      order.push_back(std::stoi(m[2]));
      slotOrder.push_back(std::stoi(m[3]));
      ticksBefore = ticks;
    } else if (line.find("Lesen der Dateigröße unmöglich: " + tickFile) != std::string::npos) {
      ++allTicks;
      if (!order.empty()) ++ticks;
    }
  }
  ASSERT_EQ(static_cast<int>(order.size()), kJobs) << "every job is deleted exactly once";
  EXPECT_EQ(std::set<int>(order.begin(), order.end()).size(), static_cast<std::size_t>(kJobs));

  // Round robin from slot 1 as the last served: 2, 1, 2, 1, ... and within
  // a slot in name order.
  for (std::size_t i = 0; i < slotOrder.size(); ++i)
    ASSERT_EQ(slotOrder[i], i % 2 == 0 ? 2 : 1) << "position " << i << " of the output order";
  for (std::size_t i = 2; i < order.size(); ++i) ASSERT_EQ(order[i], order[i - 2] + 2) << "position " << i;
  EXPECT_EQ(order[0], 2);
  EXPECT_EQ(order[1], 1);

  // With at most one job per tick, 299 ticks lie between the first and the
  // last output; printing back to back needs a fraction of them (the bound
  // leaves room for a slow sanitizer build on a busy machine).
  EXPECT_GE(allTicks, 25) << "the held file shows every tick in the log, the start-up delay alone has 25";
  EXPECT_LT(ticksBefore, (kJobs - 1) * 2 / 3) << "ticks between the first and the last output";
  std::cout << "ticks between the first and the last of " << kJobs << " outputs: " << ticksBefore << "\n";

  // The outputs: exactly one valid PDF per job, numbered in output order,
  // each holding its own job's marker.
  std::vector<std::string> pdfs;
  for (const auto& e : fs::directory_iterator(dir.file("PDFs"))) pdfs.push_back(e.path().filename().string());
  std::sort(pdfs.begin(), pdfs.end());
  ASSERT_EQ(static_cast<int>(pdfs.size()), kJobs);
  std::string checks;
  ASSERT_EQ(RunCommand("cd '" + dir.file("PDFs") +
                           "' && for f in *.pdf; do qpdf --check \"$f\" >/dev/null 2>&1 || echo \"BAD $f\"; "
                           "echo \"== $f\"; pdftotext -enc UTF-8 \"$f\" - 2>/dev/null; done",
                       &checks),
            0);
  EXPECT_EQ(checks.find("BAD "), std::string::npos) << "qpdf --check failed:\n" << checks.substr(0, 2000);
  std::map<std::string, std::vector<int>> markersOf;  // PDF name -> job numbers found in it
  std::string current;
  const std::regex marker(R"(DRAIN(\d{5})X)");
  for (std::string line : Lines(checks)) {
    // pdftotext ends a page with a form feed and no line end.
    line.erase(0, line.find_first_not_of('\f') == std::string::npos ? line.size() : line.find_first_not_of('\f'));
    if (line.rfind("== ", 0) == 0) {
      current = line.substr(3);
      markersOf[current];
      continue;
    }
    for (std::sregex_iterator it(line.begin(), line.end(), marker), end; it != end; ++it)
      markersOf[current].push_back(std::stoi((*it)[1]));
  }
  ASSERT_EQ(markersOf.size(), pdfs.size());
  for (std::size_t i = 0; i < pdfs.size(); ++i) {
    const std::vector<int>& found = markersOf[pdfs[i]];
    ASSERT_EQ(found.size(), 1u) << pdfs[i];
    EXPECT_EQ(found[0], order[i]) << pdfs[i] << " is output number " << i + 1;
  }
}

}  // namespace
}  // namespace dkx::test
