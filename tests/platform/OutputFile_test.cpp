// The one way outputs are published, and the removal of what killed runs
// left, on real folders, with writers in real second processes.
#include "platform/OutputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/Mounts.h"
#include "support/TestSupport.h"

namespace dkx {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

std::vector<std::string> Temporaries(const std::string& folder) {
  std::vector<std::string> found;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec))
    if (e.path().extension() == ".tmp") found.push_back(e.path().filename().string());
  return found;
}

// The target folder is renamed away while the output is written (the fault
// soak's "PDFs" folder, replaced by a regular file for a while): the
// temporary went with the folder, and is published in it or removed from
// it, never left behind.
TEST(OutputFileTest, AFolderRenamedAwayWhileWritingKeepsNoTemporary) {
  enum class End { PublishNew, PublishReplacing, Drop, NameTaken };
  struct Row {
    const char* what;
    bool blocked;  // a regular file takes the folder's place
    End end;
  };
  const Row rows[] = {
      {"published new", false, End::PublishNew},
      {"published new, a file in the folder's place", true, End::PublishNew},
      {"published replacing", false, End::PublishReplacing},
      {"given up (the job failed)", true, End::Drop},
      {"the name taken in the moved folder", false, End::NameTaken},
  };
  for (const Row& r : rows) {
    TempDir dir;
    const std::string pdfs = dir.file("PDFs"), away = dir.file("PDFs.away");
    ASSERT_TRUE(fs::create_directory(pdfs));
    if (r.end == End::NameTaken || r.end == End::PublishReplacing) WriteFile(pdfs + "/D2612001.pdf", "older");
    {
      OutputFile out(pdfs + "/D2612001.pdf");
      out.write("%PDF-1.4 neu");
      fs::rename(pdfs, away);
      if (r.blocked) WriteFile(pdfs, "a regular file where the folder was");
      switch (r.end) {
        case End::PublishNew:
          EXPECT_TRUE(out.publishNew(pdfs + "/D2612001.pdf")) << r.what;
          break;
        case End::PublishReplacing:
          out.publishReplacing(pdfs + "/D2612001.pdf");
          break;
        case End::Drop:
          break;
        case End::NameTaken:
          EXPECT_FALSE(out.publishNew(pdfs + "/D2612001.pdf")) << r.what;
          break;
      }
    }
    const bool published = r.end == End::PublishNew || r.end == End::PublishReplacing;
    if (published)
      EXPECT_EQ(ReadFile(away + "/D2612001.pdf"), "%PDF-1.4 neu") << r.what;
    else if (r.end == End::NameTaken)
      EXPECT_EQ(ReadFile(away + "/D2612001.pdf"), "older") << r.what;
    else
      EXPECT_FALSE(fs::exists(away + "/D2612001.pdf")) << r.what;
    EXPECT_TRUE(Temporaries(away).empty()) << r.what << ": " << Temporaries(away).front();
    if (r.blocked)
      EXPECT_EQ(ReadFile(pdfs), "a regular file where the folder was") << r.what;
    else
      EXPECT_FALSE(fs::exists(pdfs)) << r.what;
  }
}

// A writer in a process of its own: it makes an OutputFile for finalPath,
// writes, and tells its temporary's path. A killed writer then ends at
// once, as a SIGKILL would end it (its temporary stays, its lock goes); a
// running one keeps writing until release().
class Writer {
 public:
  Writer(const std::string& finalPath, bool killed) {
    int told[2], hold[2];
    if (::pipe(told) != 0 || ::pipe(hold) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
      ::close(told[0]);
      ::close(hold[1]);
      auto* out = new OutputFile(finalPath);  // never destroyed: the run ends without clearing up
      out->write("%PDF-1.4 halb");
      const std::string path = out->tempPath();
      if (::write(told[1], path.data(), path.size()) < 0) ::_exit(2);
      ::close(told[1]);
      char c;
      if (!killed)
        while (::read(hold[0], &c, 1) > 0) {
        }
      ::_exit(0);
    }
    ::close(told[1]);
    ::close(hold[0]);
    hold_ = hold[1];
    char buf[4096];
    for (ssize_t n; (n = ::read(told[0], buf, sizeof buf)) > 0;) temp_.append(buf, static_cast<std::size_t>(n));
    ::close(told[0]);
    if (killed) release();
  }
  ~Writer() { release(); }
  const std::string& temp() const { return temp_; }
  void release() {
    if (hold_ >= 0) ::close(hold_);
    hold_ = -1;
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int hold_ = -1;
  std::string temp_;
};

TEST(RemoveStaleOutputTempsTest, RemovesWhatNoRunningWriterHoldsAndNothingElse) {
  TempDir dir;
  Writer killed(dir.file("D2612001.pdf"), true);
  Writer running(dir.file("D2612002.pdf"), false);
  ASSERT_FALSE(killed.temp().empty());
  ASSERT_FALSE(running.temp().empty());
  // Names in the pattern's shape that are no plain file of a writer, and
  // names not of the pattern: none of them is touched, and a FIFO is never
  // opened in a way that waits for a writer.
  WriteFile(dir.file("opfer.pdf"), "bleibt");
  fs::create_symlink(dir.file("opfer.pdf"), dir.file(".D2612003.pdf.LiNk01.tmp"));
  fs::create_directory(dir.file(".D2612004.pdf.FoLdEr.tmp"));
  ASSERT_EQ(::mkfifo(dir.file(".D2612005.pdf.FiFo01.tmp").c_str(), 0600), 0);
  const std::vector<std::string> others = {".D2612006.pdf.tmp", "D2612006.pdf.AbCdEf.tmp", ".D2612006.pdf.Ab-dEf.tmp",
                                           ".D2612006.pdf.AbCdE.tmp", "notizen.tmp"};
  for (const std::string& f : others) WriteFile(dir.file(f), "bleibt");

  EXPECT_EQ(RemoveStaleOutputTemps(dir.path()), 1);
  EXPECT_FALSE(fs::exists(killed.temp())) << "left by a killed run";
  EXPECT_EQ(ReadFile(running.temp()), "%PDF-1.4 halb") << "belongs to a running writer";
  EXPECT_TRUE(fs::is_symlink(dir.file(".D2612003.pdf.LiNk01.tmp")));
  EXPECT_EQ(ReadFile(dir.file("opfer.pdf")), "bleibt");
  EXPECT_TRUE(fs::is_directory(dir.file(".D2612004.pdf.FoLdEr.tmp")));
  EXPECT_TRUE(fs::is_fifo(dir.file(".D2612005.pdf.FiFo01.tmp")));
  for (const std::string& f : others) EXPECT_EQ(ReadFile(dir.file(f)), "bleibt") << f;
  // Once the writer has ended without publishing, its temporary goes too.
  running.release();
  EXPECT_EQ(RemoveStaleOutputTemps(dir.path()), 1);
  EXPECT_FALSE(fs::exists(running.temp()));
}

// Through a FUSE view (a share's stand-in) a lock taken here does not see
// the writers on the folder's other side, as a share does not see the
// locks of another machine: there a temporary goes only when it is older
// than an hour. On the folder itself the lock decides.
TEST(RemoveStaleOutputTempsTest, WhereALockCannotTellOnlyAnHourDecides) {
  TempDir dir;
  const std::string real = dir.file("real");
  ASSERT_TRUE(fs::create_directory(real));
  test::BindfsView view(real, dir.file("view"));
  if (!test::RequireMounted(view)) return;
  Writer running(real + "/D2612001.pdf", false);
  Writer killed(real + "/D2612002.pdf", true);
  const std::string runningName = fs::path(running.temp()).filename().string();
  const std::string killedName = fs::path(killed.temp()).filename().string();

  EXPECT_EQ(RemoveStaleOutputTemps(view.target()), 0) << "young temporaries no lock can vouch for";
  EXPECT_TRUE(fs::exists(view.target() + "/" + runningName));
  EXPECT_TRUE(fs::exists(view.target() + "/" + killedName));

  test::SetFileAge(killed.temp(), 2 * 3600);
  // The view keeps a file's attributes for a while: the age counts once
  // the view shows it.
  const std::string killedInView = view.target() + "/" + killedName;
  for (int i = 0; i < 1000; ++i) {
    struct stat st {};
    if (::stat(killedInView.c_str(), &st) == 0 && std::time(nullptr) - st.st_mtime > 3600) break;
    ::usleep(10 * 1000);
  }
  EXPECT_EQ(RemoveStaleOutputTemps(view.target()), 1);
  EXPECT_FALSE(fs::exists(killed.temp()));
  EXPECT_EQ(ReadFile(running.temp()), "%PDF-1.4 halb");

  // On the folder itself a killed run's temporary goes at once, however
  // young, and the running writer's stays.
  Writer killedHere(real + "/D2612003.pdf", true);
  EXPECT_EQ(RemoveStaleOutputTemps(real), 1);
  EXPECT_FALSE(fs::exists(killedHere.temp()));
  EXPECT_EQ(ReadFile(running.temp()), "%PDF-1.4 halb");
}

}  // namespace
}  // namespace dkx
