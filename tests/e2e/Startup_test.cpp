// The real server binary, headless, in a temporary program folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "e2e/ServerProcess.h"
#include "platform/FileSystem.h"
#include "support/TestSupport.h"

namespace dkx::test {
namespace {

// Matches are counted without overlap, since each search resumes behind the last match: "aa" in
// "aaaa" gives 2. The searched text must not be empty, or the position would never advance and the
// loop would not end.
std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto p = text.find(what); p != std::string::npos; p = text.find(what, p + what.size())) ++n;
  return n;
}

// Must equal the server's wording byte for byte. One test expects it zero times, which a changed
// wording would also satisfy; the test expecting exactly one keeps that honest.
const char* const kHeadlessLine = "Kein Bildschirm verfügbar: Server läuft ohne Fenster";

// Points CUPS at a socket path that does not exist, so the printers of the test machine play no
// part.
const std::map<std::string, std::string> kNoPrinters = {{"CUPS_SERVER", "/nonexistent/cups.sock"}};

TEST(ServerStartup, WritesStartLineCreatesFoldersAndEndsCleanlyOnSigterm) {
  TempDir dir;
  WriteFile(dir.file("KOR_DKX.INI"), "[Konfiguration-1]\r\nND-1=KORVAL PDF-Drucker\r\n");
  ServerProcess server(dir.path(), {"/NOGUI", "k=lager"}, kNoPrinters);
  // Waits for a line end and not just for the file, because the log can exist before its first
  // line is complete, and that line is cut out at the "\r\n" further down.
  ASSERT_TRUE(WaitFor([&] {
    return FileExists(dir.file("KOR_DKX.LOG")) && ReadFile(dir.file("KOR_DKX.LOG")).find("\r\n") != std::string::npos;
  }, 15000)) << server.stderrText();
  // There is no second wait here: the folders have to exist by the time the first log line is
  // complete.
  for (const char* sub : {"PDFs", "MailSend", "MailSig"}) EXPECT_TRUE(DirectoryExists(dir.file(sub))) << sub;
  EXPECT_EQ(server.stop(), 0) << server.stderrText();
  std::string log = ReadFile(dir.file("KOR_DKX.LOG"));
  EXPECT_NE(log.find("Kor_DKX: gestartet "), std::string::npos) << log;
  EXPECT_EQ(Count(log, kHeadlessLine), 0u) << "/NOGUI chosen on purpose is not logged as a missing display";
  // First line of a new log: the file did not exist at the first attempt.
  std::string first = log.substr(0, log.find("\r\n"));
  // The option was given as "k=lager"; the log shows both key and value in capitals.
  EXPECT_NE(first.find(", K=LAGER (LogV=2)"), std::string::npos) << first;
  EXPECT_NE(first.find(dir.path() + ", K=LAGER"), std::string::npos) << first;
}

TEST(ServerStartup, NoDisplayMeansHeadlessWithOneLogLine) {
  TempDir dir;
  WriteFile(dir.file("KOR_DKX.INI"), "[Konfiguration-1]\r\nND-1=KORVAL PDF-Drucker\r\n");
  ASSERT_EQ(RunCommand("mkdir '" + dir.file("DruJobs") + "'"), 0);
  // No /NOGUI this time: the empty DISPLAY alone has to bring the server into headless mode.
  ServerProcess server(dir.path(), {}, {{"CUPS_SERVER", "/nonexistent/cups.sock"}, {"DISPLAY", ""}});
  ASSERT_TRUE(WaitFor([&] {
    return FileExists(dir.file("KOR_DKX.LOG")) &&
           ReadFile(dir.file("KOR_DKX.LOG")).find("ohne Fenster") != std::string::npos;
  }, 15000)) << server.stderrText();
  // The server goes on working (a job becomes a PDF after the start-up
  // delay); the line stays the only one of its kind.
  WriteFile(dir.file("DruJobs/SPL0001.1"), std::string(60, 'x') + "\r\n");
  // The vanished job file is the sign that the server has worked it off.
  EXPECT_TRUE(WaitFor([&] { return !FileExists(dir.file("DruJobs/SPL0001.1")); }, 30000)) << server.stderrText();
  EXPECT_EQ(server.stop(), 0);
  const std::string log = ReadFile(dir.file("KOR_DKX.LOG"));
  EXPECT_EQ(Count(log, kHeadlessLine), 1u) << log;
  // The shorter phrase also catches a differently worded notice. One match for each count means
  // that the full line is the only one.
  EXPECT_EQ(Count(log, "ohne Fenster"), 1u) << log;
}

// With /JOBS standard error shows one line per finished job (job, where it
// went, slot), and Qt finds a runtime folder of ours when none is set.
TEST(ServerStartup, JobsOptionShowsEveryFinishedJobOnStandardError) {
  TempDir dir;
  WriteFile(dir.file("KOR_DKX.INI"),
            "[Konfiguration-1]\r\nND-1=KORVAL PDF-Drucker\r\nND-2=KORVAL PDF-Drucker\r\n");
  ASSERT_EQ(RunCommand("mkdir '" + dir.file("DruJobs") + "' '" + dir.file("tmp") + "'"), 0);
  // TMPDIR lies in the test's own folder, so the runtime folder made in place of the empty
  // XDG_RUNTIME_DIR can be found and checked below.
  ServerProcess server(dir.path(), {"/NOGUI", "/JOBS"},
                       {{"CUPS_SERVER", "/nonexistent/cups.sock"}, {"XDG_RUNTIME_DIR", ""}, {"TMPDIR", dir.file("tmp")}});
  WriteFile(dir.file("DruJobs/SPL0001.1"), "Rechnung eins" + std::string(60, '.') + "\r\n");
  WriteFile(dir.file("DruJobs/SPL0002.2"), "Rechnung zwei" + std::string(60, '.') + "\r\n");
  ASSERT_TRUE(WaitFor([&] { return Count(server.stderrText(), " ausgegeben: ") == 2; }, 60000)) << server.stderrText();
  EXPECT_EQ(server.stop(), 0);
  const std::string err = server.stderrText();
  EXPECT_EQ(Count(err, "[PS] DruJob SPL0001.1 ausgegeben: PDFs/D"), 1u) << err;
  EXPECT_EQ(Count(err, "[PS] DruJob SPL0002.2 ausgegeben: PDFs/D"), 1u) << err;
  // The job file's extension picks the slot: SPL0002.2 is reported under [ND2].
  EXPECT_NE(err.find(".pdf [ND1]"), std::string::npos) << err;
  EXPECT_NE(err.find(".pdf [ND2]"), std::string::npos) << err;
  EXPECT_EQ(err.find("XDG_RUNTIME_DIR"), std::string::npos) << err;
  EXPECT_EQ(err.find("QStandardPaths"), std::string::npos) << err;
  // The job log holds the same lines.
  EXPECT_EQ(Count(ReadFile(dir.file("Drucken.LOG")), " ausgegeben: PDFs/D"), 2u);
  struct stat st {};
  ASSERT_EQ(::stat(dir.file("tmp/drukkomat-runtime-" + std::to_string(::getuid())).c_str(), &st), 0);
  // The mask 07777 keeps the set-id and sticky bits too, so nothing beyond full access for the
  // owner may be set.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}

TEST(ServerStartup, BlockedOutputFolderFailsWithAClearMessageAndTouchesNothingElse) {
  TempDir dir;
  WriteFile(dir.file("PDFs"), "a regular file in the way");
  ServerProcess server(dir.path(), {"/NOGUI"}, kNoPrinters);
  // A wait that runs out gives -1, which would pass as "not 0"; hence the two separate checks.
  int rc = server.waitExit(15000);
  EXPECT_NE(rc, 0);
  EXPECT_NE(rc, -1) << "the server did not end by itself";
  std::string err = server.stderrText();
  EXPECT_NE(err.find(dir.file("PDFs")), std::string::npos) << err;
  EXPECT_FALSE(FileExists(dir.file("KOR_DKX.LOG")));
  // The test wrote no INI file, so one found here would come from the failed start.
  EXPECT_FALSE(FileExists(dir.file("KOR_DKX.INI")));
}

}  // namespace
}  // namespace dkx::test
