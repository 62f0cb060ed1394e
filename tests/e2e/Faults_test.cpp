// Faults real installations have, against the real headless server: a full
// disk under the log and the output, two servers sharing one program folder,
// ports that take no bytes, a display that is gone, a stop while a document
// is being printed. The server must neither end nor hang, and no job may be
// lost or output twice.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "e2e/ServerProcess.h"
#include "platform/FileSystem.h"
#include "support/CupsFixture.h"
#include "support/Mounts.h"
#include "support/TestSupport.h"

namespace dkx::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::map<std::string, std::string> kNoCups{{"CUPS_SERVER", "/nonexistent/cups.sock"}};

std::string Log(const TempDir& dir, const std::string& folder = "") {
  const std::string f = (folder.empty() ? dir.path() : folder) + "/KOR_DKX.LOG";
  return FileExists(f) ? ReadFile(f) : "";
}

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

// A job of the host: a marker line that names it, padded beyond the 40
// bytes below which a file is no job.
std::string Job(const std::string& marker) { return "Auftrag " + marker + "\r\n" + std::string(48, '-') + "\r\n"; }

std::vector<std::string> Files(const std::string& folder, const std::string& ext) {
  std::vector<std::string> out;
  if (!fs::is_directory(folder)) return out;
  for (const auto& e : fs::directory_iterator(folder))
    if (e.path().extension() == ext) out.push_back(e.path().string());
  return out;
}

std::string PdfText(const std::string& pdf) {
  std::string text;
  RunCommand("pdftotext -enc UTF-8 '" + pdf + "' -", &text);
  return text;
}

// A full file system may still take a few bytes into the last page of a
// file: the log's last page is filled too, so that no log line fits.
void FillLastPage(const std::string& file) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(fd, 0) << file;
  for (int i = 0; i < 8192 && ::write(fd, "\n", 1) == 1; ++i) {
  }
  ::close(fd);
}

bool QpdfClean(const std::string& pdf, std::string* report) {
  return RunCommand("qpdf --check '" + pdf + "' 2>&1", report) == 0;
}

// The log and the output folders on a small file system that is full: no
// log line and no PDF can be written. The server neither ends nor leaves a
// slot printing for good; the jobs stay, and once there is room again they
// are printed by themselves.
TEST(Faults, AFullDiskUnderLogAndOutputNeverEndsTheServerAndPrintingResumes) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool listBeforeFull;  // jobs listed (debug lines written) before the disk fills
  };
  const Case cases[] = {
      {"without debug lines", {"/NOGUI"}, false},
      {"with debug lines, jobs listed before", {"/NOGUI", "/D"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string prog = dir.file("prog");
    SmallTmpfs disk(prog, 1024 * 1024);
    if (!disk.mounted()) {
      ADD_FAILURE() << "a small file system is needed: " << disk.why();
      return;
    }
    const std::string jobs = dir.file("jobs");
    ASSERT_EQ(RunCommand("mkdir -p '" + jobs + "'"), 0);
    WriteFile(prog + "/KOR_DKX.INI", "[Konfiguration-1]\r\nND-1=KORVAL PDF-Drucker\r\n");
    std::vector<std::string> args = c.args;
    args.push_back("V=" + jobs);

    ServerProcess server(prog, args, kNoCups);
    ASSERT_TRUE(WaitFor([&] { return Log(dir, prog).find("Kor_DKX: gestartet") != std::string::npos; }, 10000));
    const auto started = std::chrono::steady_clock::now();
    if (!c.listBeforeFull) {
      disk.fill();
      FillLastPage(prog + "/KOR_DKX.LOG");
    }
    for (int i = 1; i <= 3; ++i) WriteFile(jobs + "/SPL000" + std::to_string(i) + ".1", Job("V" + std::to_string(i)));
    if (c.listBeforeFull) {
      ASSERT_TRUE(WaitFor([&] { return Log(dir, prog).find("DruJob SPL0003.1 (") != std::string::npos; }, 10000))
          << Log(dir, prog);
      disk.fill();
      FillLastPage(prog + "/KOR_DKX.LOG");
    }
    // Past the start-up delay and a good number of print requests.
    std::this_thread::sleep_until(started + 15s);
    ASSERT_TRUE(server.running()) << server.stderrText();
    for (int i = 1; i <= 3; ++i) EXPECT_TRUE(FileExists(jobs + "/SPL000" + std::to_string(i) + ".1")) << i;
    EXPECT_TRUE(Files(prog + "/PDFs", ".pdf").empty());

    disk.drain();
    EXPECT_TRUE(WaitFor(
        [&] {
          return !FileExists(jobs + "/SPL0001.1") && !FileExists(jobs + "/SPL0002.1") && !FileExists(jobs + "/SPL0003.1");
        },
        20000))
        << "printing did not resume once there was room\n"
        << server.stderrText();
    EXPECT_EQ(server.stop(5000), 0);
    const std::vector<std::string> pdfs = Files(prog + "/PDFs", ".pdf");
    std::multiset<std::string> markers;
    for (const std::string& pdf : pdfs) {
      std::string report;
      EXPECT_TRUE(QpdfClean(pdf, &report)) << pdf << "\n" << report;
      const std::string text = PdfText(pdf);
      for (int i = 1; i <= 3; ++i)
        if (text.find("Auftrag V" + std::to_string(i)) != std::string::npos) markers.insert(std::to_string(i));
    }
    EXPECT_EQ(markers, (std::multiset<std::string>{"1", "2", "3"}));
    EXPECT_TRUE(Files(prog + "/PDFs", ".tmp").empty());
  }
}

// Two servers in one program folder with their own configurations and slot
// numbers fill the same "PDFs" and "MailSend" folders. Every job gives its
// own file: a numbered or counted name the other server holds is skipped,
// and each e-mail PDF has the text copy of its own job.
TEST(Faults, TwoServersInOneFolderNeverOverwriteEachOthersOutput) {
  TempDir dir;
  WriteFile(dir.file("KOR_DKX.INI"),
            "[Konfiguration-A]\r\nND-1=KORVAL PDF-Drucker\r\nND-2=KORVAL Email-Versand\r\n"
            "[Konfiguration-B]\r\nND-1=KORVAL PDF-Drucker\r\nND-2=KORVAL Email-Versand\r\n");
  const std::string jobs = dir.file("DruJobs");
  ASSERT_EQ(RunCommand("mkdir -p '" + jobs + "'"), 0);
  constexpr int kPdfJobs = 25;
  constexpr int kMailJobs = 5;
  std::set<std::string> pdfMarkers, mailMarkers;
  // Server A: slots 1 and 2 are ".1" and ".2"; server B (D=9): ".9", ".10".
  for (const auto& [server, pdfExt, mailExt] :
       {std::tuple<std::string, std::string, std::string>{"A", "1", "2"}, {"B", "9", "10"}}) {
    for (int i = 0; i < kPdfJobs; ++i) {
      const std::string marker = server + "P" + std::to_string(i);
      WriteFile(jobs + "/SPL" + std::to_string(1000 + i) + "." + pdfExt, Job(marker));
      pdfMarkers.insert(marker);
    }
    for (int i = 0; i < kMailJobs; ++i) {
      const std::string marker = server + "M" + std::to_string(i);
      const std::string number = std::to_string(2000 + i);
      WriteFile(jobs + "/TXT" + number + "." + mailExt, "NUMMER=4711\r\nBELEGART=PAKET\r\nMARKE=" + marker + "\r\n");
      WriteFile(jobs + "/SPL" + number + "." + mailExt, Job(marker));
      mailMarkers.insert(marker);
    }
  }

  ServerProcess a(dir.path(), {"/NOGUI", "K=A", "D=1"}, kNoCups);
  ServerProcess b(dir.path(), {"/NOGUI", "K=B", "D=9"}, kNoCups);
  EXPECT_TRUE(WaitFor([&] { return FindFiles(jobs, "SPL*").empty(); }, 90000))
      << FindFiles(jobs, "SPL*").size() << " jobs left\n"
      << a.stderrText() << b.stderrText();
  EXPECT_EQ(a.stop(5000), 0);
  EXPECT_EQ(b.stop(5000), 0);

  // Every PDF job exactly once in "PDFs".
  std::multiset<std::string> seen;
  for (const std::string& pdf : Files(dir.file("PDFs"), ".pdf")) {
    std::string report;
    EXPECT_TRUE(QpdfClean(pdf, &report)) << pdf << "\n" << report;
    const std::string text = PdfText(pdf);
    const std::size_t p = text.find("Auftrag ");
    ASSERT_NE(p, std::string::npos) << pdf;
    seen.insert(text.substr(p + 8, text.find_first_of(" \r\n", p + 8) - p - 8));
  }
  EXPECT_EQ(seen, std::multiset<std::string>(pdfMarkers.begin(), pdfMarkers.end()));

  // Every e-mail job exactly once in "MailSend", its text copy beside it.
  std::multiset<std::string> mailed;
  const std::vector<std::string> mailPdfs = Files(dir.file("MailSend"), ".pdf");
  EXPECT_EQ(mailPdfs.size(), 2u * kMailJobs);
  EXPECT_EQ(Files(dir.file("MailSend"), ".txt").size(), 2u * kMailJobs);
  for (const std::string& pdf : mailPdfs) {
    SCOPED_TRACE(pdf);
    EXPECT_EQ(fs::path(pdf).filename().string().rfind("P4711", 0), 0u);
    std::string report;
    EXPECT_TRUE(QpdfClean(pdf, &report)) << report;
    const std::string text = PdfText(pdf);
    const std::size_t p = text.find("Auftrag ");
    ASSERT_NE(p, std::string::npos);
    const std::string marker = text.substr(p + 8, text.find_first_of(" \r\n", p + 8) - p - 8);
    mailed.insert(marker);
    const std::string txt = fs::path(pdf).replace_extension(".txt").string();
    ASSERT_TRUE(FileExists(txt));
    EXPECT_NE(ReadFile(txt).find("MARKE=" + marker + "\r\n"), std::string::npos) << "the text copy of another job";
  }
  EXPECT_EQ(mailed, std::multiset<std::string>(mailMarkers.begin(), mailMarkers.end()));
  for (const char* folder : {"PDFs", "MailSend"}) EXPECT_TRUE(Files(dir.file(folder), ".tmp").empty()) << folder;
}

// Ports that take no bytes: a FIFO nobody reads counts as a missing port at
// once; one whose reader stops reading gets its transfer put aside after
// the time-out ("LPT2: nicht bereit"), with its offset beside the job. Both
// jobs stay, the event loop never stops, and the PDF slot prints its jobs
// meanwhile.
TEST(Faults, PortsThatTakeNoBytesNeverHangTheServer) {
  TempDir dir;
  const std::string noReader = dir.file("lpt1.fifo");
  const std::string stalled = dir.file("lpt2.fifo");
  ASSERT_EQ(::mkfifo(noReader.c_str(), 0666), 0);
  ASSERT_EQ(::mkfifo(stalled.c_str(), 0666), 0);
  // The reader of LPT2 opens its end and never reads: the pipe fills up.
  const int reader = ::open(stalled.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  WriteFile(dir.file("KOR_DKX.INI"),
            "[Konfiguration-1]\r\nND-1=Net Use LPT1\r\nDruTyp-1=1\r\nND-2=Net Use LPT2\r\nDruTyp-2=1\r\n"
            "ND-3=KORVAL PDF-Drucker\r\n[Ports]\r\nLPT1=" + noReader + "\r\nLPT2=" + stalled + "\r\nZeitlimit=2\r\n");
  ASSERT_EQ(RunCommand("mkdir -p '" + dir.file("DruJobs") + "'"), 0);
  WriteFile(dir.file("DruJobs/SPL0001.1"), Job("L1"));
  std::string big;
  while (big.size() < 300 * 1024) big += "Zeile fuer den Nadeldrucker " + std::to_string(big.size()) + "\r\n";
  WriteFile(dir.file("DruJobs/SPL0002.2"), big);
  WriteFile(dir.file("DruJobs/SPL0003.3"), Job("P1"));
  WriteFile(dir.file("DruJobs/SPL0004.3"), Job("P2"));

  ServerProcess server(dir.path(), {"/NOGUI", "/D"}, kNoCups);
  EXPECT_TRUE(WaitFor(
      [&] {
        const std::string log = Log(dir);
        return log.find("LPT1 konnte nicht geöffnet werden (#") != std::string::npos &&
               log.find("LPT2: nicht bereit: 2 Sekunden lang kein Byte angenommen") != std::string::npos &&
               !FileExists(dir.file("DruJobs/SPL0003.3")) && !FileExists(dir.file("DruJobs/SPL0004.3"));
      },
      40000))
      << Log(dir) << server.stderrText();
  ASSERT_TRUE(server.running());
  const auto stopAt = std::chrono::steady_clock::now();
  EXPECT_EQ(server.stop(5000), 0) << "the stop signal must end the server within seconds";
  EXPECT_LT(std::chrono::steady_clock::now() - stopAt, 5s);
  ::close(reader);

  EXPECT_TRUE(FileExists(dir.file("DruJobs/SPL0001.1")));
  EXPECT_TRUE(FileExists(dir.file("DruJobs/SPL0002.2")));
  EXPECT_EQ(Files(dir.file("PDFs"), ".pdf").size(), 2u);
  const std::string log = Log(dir);
  EXPECT_NE(log.find("Set ErrorMsg Port LPT1 nicht gefunden [ND1]"), std::string::npos) << log;
  EXPECT_NE(log.find("LPT2: nicht bereit: 2 Sekunden lang kein Byte angenommen; SPL0002.2 wartet bei Byte "),
            std::string::npos)
      << log;
  EXPECT_TRUE(FileExists(dir.file("DruJobs/.SPL0002.2.gesendet")));
  EXPECT_EQ(log.find("DruJob gelöscht: SPL0002.2"), std::string::npos) << log;
}

// A stop signal while a port is stalled ends the transfer at once and keeps
// the job, with how far it got, for the next start.
TEST(Faults, AStopWhileAPortIsStalledEndsTheServerAndKeepsTheJob) {
  TempDir dir;
  const std::string stalled = dir.file("lpt1.fifo");
  ASSERT_EQ(::mkfifo(stalled.c_str(), 0666), 0);
  const int reader = ::open(stalled.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  WriteFile(dir.file("KOR_DKX.INI"),
            "[Konfiguration-1]\r\nND-1=Net Use LPT1\r\nDruTyp-1=1\r\n[Ports]\r\nLPT1=" + stalled + "\r\n");
  ASSERT_EQ(RunCommand("mkdir -p '" + dir.file("DruJobs") + "'"), 0);
  WriteFile(dir.file("DruJobs/SPL0001.1"), std::string(300 * 1024, 'x'));

  ServerProcess server(dir.path(), {"/NOGUI", "/D"}, kNoCups);
  ASSERT_TRUE(WaitFor([&] { return Log(dir).find("DOS-Print gestartet ND1: SPL0001.1") != std::string::npos; }, 30000))
      << Log(dir) << server.stderrText();
  std::this_thread::sleep_for(1s);  // the pipe is full by now
  const auto stopAt = std::chrono::steady_clock::now();
  EXPECT_EQ(server.stop(5000), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - stopAt, 5s);
  ::close(reader);
  EXPECT_TRUE(FileExists(dir.file("DruJobs/SPL0001.1")));
  EXPECT_TRUE(FileExists(dir.file("DruJobs/.SPL0001.1.gesendet")));
  EXPECT_NE(Log(dir).find("Programmende: Ausgabe auf LPT1 abgebrochen"), std::string::npos) << Log(dir);
}

// A DISPLAY that names no reachable display (a service, an ended remote
// session) gives a headless server, not an aborted start.
TEST(Faults, ADisplayThatCannotBeOpenedGivesAHeadlessServer) {
  TempDir dir;
  WriteFile(dir.file("KOR_DKX.INI"), "[Konfiguration-1]\r\nND-1=KORVAL PDF-Drucker\r\n");
  ASSERT_EQ(RunCommand("mkdir -p '" + dir.file("DruJobs") + "'"), 0);
  WriteFile(dir.file("DruJobs/SPL0001.1"), Job("D1"));
  // No "/NOGUI" and no offscreen override: the server tries the display.
  std::map<std::string, std::string> env = kNoCups;
  env["QT_QPA_PLATFORM"] = "";
  env["DISPLAY"] = ":93";
  env["WAYLAND_DISPLAY"] = "";
  ServerProcess server(dir.path(), {}, env);
  ASSERT_TRUE(WaitFor([&] { return !FileExists(dir.file("DruJobs/SPL0001.1")); }, 30000))
      << Log(dir) << server.stderrText();
  EXPECT_EQ(server.stop(5000), 0);
  const std::string log = Log(dir);
  EXPECT_EQ(Count(log, "Kein Bildschirm verfügbar: Server läuft ohne Fenster"), 1u) << log;
  EXPECT_EQ(Files(dir.file("PDFs"), ".pdf").size(), 1u);
}

// A stop signal while a long job is being printed: the cut document is
// aborted (nothing reaches the printer) and the job stays for the next start.
TEST(Faults, AStopDuringPrintingAbortsTheDocumentAndKeepsTheJob) {
  CupsFixture* cups = RequireCups();
  if (!cups) return;
  cups->addQueue("E2E_Stop");
  TempDir dir;
  WriteFile(dir.file("KOR_DKX.INI"), "[Konfiguration-1]\r\nND-1=E2E_Stop\r\n");
  ASSERT_EQ(RunCommand("mkdir -p '" + dir.file("DruJobs") + "'"), 0);
  std::string job;
  for (int page = 1; page <= 600; ++page) {
    for (int line = 0; line < 40; ++line) job += "Seite " + std::to_string(page) + " Zeile " + std::to_string(line) + "\r\n";
    job += "\x1b\xff" "F\x01" "\r\n";
  }
  WriteFile(dir.file("DruJobs/SPL0001.1"), job);

  ServerProcess server(dir.path(), {"/NOGUI", "/D"}, {{"CUPS_SERVER", cups->socketPath()}});
  ASSERT_TRUE(WaitFor([&] { return Log(dir).find("BeginDoc ND1: SPL0001.1") != std::string::npos; }, 30000))
      << Log(dir) << server.stderrText();
  EXPECT_EQ(server.stop(10000), 0);
  const std::string log = Log(dir);
  ASSERT_EQ(log.find("EndDoc ND1: SPL0001.1"), std::string::npos) << "the job was printed whole before the stop; "
                                                                       "make it longer\n"
                                                                    << log;
  EXPECT_TRUE(FileExists(dir.file("DruJobs/SPL0001.1"))) << log;
  EXPECT_NE(log.find("Programmende"), std::string::npos) << log;
  ASSERT_TRUE(cups->waitUntilIdle(30s));
  EXPECT_FALSE(cups->waitForJob("E2E_Stop", 1, 2s)) << "a cut document reached the printer";
}

}  // namespace
}  // namespace dkx::test
