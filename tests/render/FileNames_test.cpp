// Numbered file names and the file-size helper, on real files.
#include "render/FileNames.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/OutputFile.h"
#include "render/PdfTestContext.h"
#include "support/Mounts.h"
#include "support/TestSupport.h"

namespace dkx {
namespace {

using test::TempDir;
using test::ReadFile;
using test::RunCommand;
using test::WriteFile;

TEST(IncrementNameTest, CountsLikeAnOdometer) {
  struct Row {
    const char* in;
    const char* out;
  };
  const Row rows[] = {
      {"D2612001", "D2612002"}, {"D2612009", "D2612010"}, {"D2612999", "D2613000"},
      {"Zz9", "Aa0"},           {"Liste_9", "Liste`0"},   {"", ""},
      {"a9", "b0"},             {"AZ", "BA"},             {"az", "ba"},
      {"9", "0"},               {"x-", "x."},             {"P12.9", "P12/0"},
  };
  for (const Row& r : rows) EXPECT_EQ(IncrementName(r.in), r.out) << r.in;
  // A byte at the top of the code range wraps to 0 without a carry.
  EXPECT_EQ(IncrementName("P4711\xFF"), std::string("P4711\x00", 6));
}

class GetNextFileNameTest : public ::testing::Test {
 protected:
  TempDir dir;
  test::RecordingMessages messages;
};

TEST_F(GetNextFileNameTest, FreeNameComesBackUnchanged) {
  EXPECT_EQ(GetNextFileName(dir.file("D2612001.pdf"), messages), dir.file("D2612001.pdf"));
  // A folder that does not exist makes every name free.
  EXPECT_EQ(GetNextFileName(dir.file("fehlt/D2612001.pdf"), messages), dir.file("fehlt/D2612001.pdf"));
  EXPECT_TRUE(messages.errors.empty());
}

TEST_F(GetNextFileNameTest, SkipsEverythingThatLiesUnderAName) {
  WriteFile(dir.file("D2612001.pdf"), "x");
  WriteFile(dir.file("D2612002.pdf"), "x");
  EXPECT_EQ(GetNextFileName(dir.file("D2612001.pdf"), messages), dir.file("D2612003.pdf"));

  // A folder, a link to a file, a link that leads nowhere and a FIFO block
  // their names too: none of them could become the output.
  std::filesystem::create_directory(dir.file("D2612003.pdf"));
  std::filesystem::create_symlink(dir.file("D2612001.pdf"), dir.file("D2612004.pdf"));
  std::filesystem::create_symlink(dir.file("nirgends"), dir.file("D2612005.pdf"));
  ASSERT_EQ(::mkfifo(dir.file("D2612006.pdf").c_str(), 0600), 0);
  EXPECT_EQ(GetNextFileName(dir.file("D2612003.pdf"), messages), dir.file("D2612007.pdf"));

  // The extension is never counted; a name without one counts the same way.
  WriteFile(dir.file("a9.pdf"), "x");
  EXPECT_EQ(GetNextFileName(dir.file("a9.pdf"), messages), dir.file("b0.pdf"));
  WriteFile(dir.file("Rz"), "x");
  EXPECT_EQ(GetNextFileName(dir.file("Rz"), messages), dir.file("Sa"));
  EXPECT_TRUE(messages.errors.empty());
}

TEST_F(GetNextFileNameTest, FullCircleIsReportedAndGoesOnWithErrorPrefix) {
  // An empty base cannot be counted: the candidate equals the wish at once.
  WriteFile(dir.file(".pdf"), "x");
  EXPECT_EQ(GetNextFileName(dir.file(".pdf"), messages), dir.file("ERROR-.pdf"));
  ASSERT_EQ(messages.errors.size(), 1u);
  EXPECT_EQ(messages.errors[0], "Es konnte kein freier Dateiname gefunden werden.\nGetNextFileName (.pdf)\n");

  // All ten one-digit names taken: one circle, then "ERROR-" + the base.
  messages.errors.clear();
  for (char c = '0'; c <= '9'; ++c) WriteFile(dir.file(std::string(1, c) + ".txt"), "x");
  EXPECT_EQ(GetNextFileName(dir.file("7.txt"), messages), dir.file("ERROR-7.txt"));
  EXPECT_EQ(messages.errors.size(), 1u);
}

// The numbered names seen by earlier calls are kept per folder: whatever
// other processes do to the folder in between, each call still gives the
// first free name by the rule. Each case fills D2612001..D2612010, lets a
// call see the folder, changes it from another process (a shell command)
// and asks again.
TEST_F(GetNextFileNameTest, ChangesByOtherProcessesBetweenCallsCount) {
  struct Row {
    const char* what;
    const char* command;  // run in the folder
    const char* next;     // the name after the change
  };
  const Row rows[] = {
      {"a name in the middle deleted", "rm D2612005.pdf", "D2612005.pdf"},
      {"the first name deleted", "rm D2612001.pdf", "D2612001.pdf"},
      {"a file renamed away", "mv D2612003.pdf other.pdf", "D2612003.pdf"},
      {"a file replaced by a folder", "rm D2612004.pdf && mkdir D2612004.pdf", "D2612011.pdf"},
      {"the next name written", "echo x > D2612011.pdf", "D2612012.pdf"},
      {"the next two names written, one as a link", "echo x > D2612011.pdf && ln -s D2612001.pdf D2612012.pdf",
       "D2612013.pdf"},
      {"a folder under the next name", "mkdir D2612011.pdf", "D2612012.pdf"},
      {"a link to a missing file under the next name", "ln -s fehlt.pdf D2612011.pdf", "D2612012.pdf"},
      {"a FIFO under the next name", "mkfifo D2612011.pdf", "D2612012.pdf"},
      {"a link in the middle removed", "rm D2612006.pdf && ln -s fehlt.pdf D2612006.pdf && rm D2612006.pdf",
       "D2612006.pdf"},
      {"a file moved in under the next name", "echo x > ../in.pdf && mv ../in.pdf D2612011.pdf", "D2612012.pdf"},
  };
  for (const Row& r : rows) {
    TempDir folder;
    const std::string wish = folder.file("pdf/D2612001.pdf");
    ASSERT_EQ(RunCommand("mkdir '" + folder.file("pdf") + "'"), 0);
    for (int i = 1; i <= 10; ++i) WriteFile(folder.file("pdf/D26120" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".pdf"), "x");
    ASSERT_EQ(GetNextFileName(wish, messages), folder.file("pdf/D2612011.pdf")) << r.what;
    ASSERT_EQ(RunCommand("cd '" + folder.file("pdf") + "' && " + r.command), 0) << r.what;
    EXPECT_EQ(GetNextFileName(wish, messages), folder.file(std::string("pdf/") + r.next)) << r.what;
  }
  EXPECT_TRUE(messages.errors.empty());
}

// The folder reached through a FUSE view (a network share's stand-in),
// with this process's own outputs published through the view: a change
// made on the folder's other side raises no report on the view, yet the
// next search sees it, also when the outputs just published were reported.
// Each case publishes D2612001..D2612006 through the view, lets a call see
// the folder, changes the underlying folder and asks again.
TEST_F(GetNextFileNameTest, ChangesTheWatchDoesNotSeeCountAfterOwnOutputs) {
  struct Row {
    const char* what;
    const char* command;  // run in the underlying folder
    const char* next;     // the name after the change
  };
  const Row rows[] = {
      {"the first name deleted", "rm D2612001.pdf", "D2612001.pdf"},
      {"a name in the middle deleted", "rm D2612004.pdf", "D2612004.pdf"},
      {"a file renamed away", "mv D2612002.pdf other.pdf", "D2612002.pdf"},
      {"the next name written", "echo x > D2612007.pdf", "D2612008.pdf"},
  };
  for (const Row& r : rows) {
    TempDir folder;
    const std::string real = folder.file("real");
    ASSERT_EQ(RunCommand("mkdir '" + real + "'"), 0);
    test::BindfsView view(real, folder.file("view"));
    if (!test::RequireMounted(view)) return;
    const std::string wish = folder.file("view/D2612001.pdf");
    for (int i = 1; i <= 6; ++i) {
      std::string path = GetNextFileName(wish, messages);
      ASSERT_EQ(path, folder.file("view/D261200" + std::to_string(i) + ".pdf")) << r.what;
      OutputFile out(path);
      out.write("%PDF-1.4 " + std::to_string(i));
      ASSERT_TRUE(out.publishNew(path)) << r.what;
    }
    struct stat before {};
    ASSERT_EQ(::stat(folder.file("view").c_str(), &before), 0);
    // The underlying folder's time must be able to differ from the view's.
    ::usleep(20 * 1000);
    ASSERT_EQ(RunCommand("cd '" + real + "' && " + r.command), 0) << r.what;
    // What the kernel tells of the view is what the server can know.
    ASSERT_TRUE(view.waitUntilFolderTimeMoves(before.st_mtim)) << r.what;
    EXPECT_EQ(GetNextFileName(wish, messages), folder.file(std::string("view/") + r.next)) << r.what;
  }
  EXPECT_TRUE(messages.errors.empty());
}

// A link blocks its name whatever becomes of its target in another folder
// (which tells this one nothing).
TEST_F(GetNextFileNameTest, ALinkBlocksItsNameWhateverBecomesOfItsTarget) {
  ASSERT_EQ(RunCommand("mkdir '" + dir.file("pdf") + "' '" + dir.file("elsewhere") + "'"), 0);
  WriteFile(dir.file("pdf/D2612001.pdf"), "x");
  WriteFile(dir.file("elsewhere/target.pdf"), "x");
  std::filesystem::create_symlink(dir.file("elsewhere/target.pdf"), dir.file("pdf/D2612002.pdf"));
  WriteFile(dir.file("pdf/D2612003.pdf"), "x");
  EXPECT_EQ(GetNextFileName(dir.file("pdf/D2612001.pdf"), messages), dir.file("pdf/D2612004.pdf"));
  ASSERT_EQ(RunCommand("rm '" + dir.file("elsewhere/target.pdf") + "'"), 0);
  EXPECT_EQ(GetNextFileName(dir.file("pdf/D2612001.pdf"), messages), dir.file("pdf/D2612004.pdf"));
  // The link itself removed: its name is free again.
  ASSERT_EQ(RunCommand("rm '" + dir.file("pdf/D2612002.pdf") + "'"), 0);
  EXPECT_EQ(GetNextFileName(dir.file("pdf/D2612001.pdf"), messages), dir.file("pdf/D2612002.pdf"));
}

// Two processes write numbered files into one folder at the same time, each
// taking the next free name and the one after when the other was quicker:
// every file is published once under a name of its own, and the names are
// the first ones, without a gap. The parent has searched the folder before
// the children are forked, so they start with its cache.
TEST_F(GetNextFileNameTest, TwoProcessesClaimNamesExclusively) {
  constexpr int kEach = 150;
  const std::string wish = dir.file("D2612001.pdf");
  WriteFile(wish, "parent");
  ASSERT_EQ(GetNextFileName(wish, messages), dir.file("D2612002.pdf"));
  pid_t pids[2];
  for (int p = 0; p < 2; ++p) {
    pids[p] = ::fork();
    ASSERT_GE(pids[p], 0);
    if (pids[p] == 0) {
      int status = 0;
      try {
        test::RecordingMessages quiet;
        for (int i = 0; i < kEach; ++i) {
          std::string path = GetNextFileName(wish, quiet);
          OutputFile out(path);
          out.write("writer " + std::to_string(p) + " file " + std::to_string(i));
          while (!out.publishNew(path)) path = GetNextFileName(path, quiet);
        }
        if (!quiet.errors.empty()) status = 2;
      } catch (...) {
        status = 1;
      }
      ::_exit(status);
    }
  }
  for (pid_t pid : pids) {
    int status = -1;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  std::set<std::string> names;
  std::map<std::string, int> contents;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    names.insert(e.path().filename().string());
    ++contents[ReadFile(e.path().string())];
  }
  ASSERT_EQ(names.size(), 1u + 2 * kEach) << "a temporary file left or a file lost";
  int n = 1;
  for (const std::string& name : names) {
    char want[32];
    std::snprintf(want, sizeof want, "D2612%03d.pdf", n++);
    EXPECT_EQ(name, want);
  }
  EXPECT_EQ(contents.size(), names.size()) << "a file written twice";
  // The parent's cache, filled before the children wrote, sees their files.
  EXPECT_EQ(GetNextFileName(wish, messages), dir.file("D2612302.pdf"));
}

// A published output has the mode open(..., 0666) would give under the
// process's umask: the service's 0027 keeps PDFs from others, a session's
// 022 leaves them readable.
TEST(OutputFileTest, PublishedModeFollowsTheUmask) {
  struct Row {
    mode_t umask;
    mode_t mode;
  };
  const Row rows[] = {{022, 0644}, {027, 0640}, {077, 0600}, {002, 0664}};
  for (const Row& r : rows) {
    TempDir dir;
    const std::string path = dir.file("D2612001.pdf");
    const mode_t saved = ::umask(r.umask);
    {
      OutputFile out(path);
      out.write("%PDF-1.4");
      EXPECT_TRUE(out.publishNew(path));
    }
    ::umask(saved);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, r.mode) << "umask " << std::oct << r.umask;
  }
}

TEST(GetFileSizeWordsTest, HalfTheSizeOrMinusOne) {
  TempDir dir;
  struct Row {
    std::size_t bytes;
    std::int32_t words;
  };
  const Row rows[] = {{0, 0}, {1, 0}, {16, 8}, {17, 8}, {18, 9}, {2048, 1024}};
  for (const Row& r : rows) {
    const std::string path = dir.file("f" + std::to_string(r.bytes));
    WriteFile(path, std::string(r.bytes, 'x'));
    EXPECT_EQ(GetFileSizeWords(path), r.words) << r.bytes;
  }
  EXPECT_EQ(GetFileSizeWords(dir.file("fehlt")), -1);
  EXPECT_EQ(GetFileSizeWords(dir.path()), -1);  // a folder cannot be opened for writing

  // A file another writer holds exclusively.
  const std::string held = dir.file("held");
  WriteFile(held, std::string(20, 'x'));
  int fd = ::open(held.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  EXPECT_EQ(GetFileSizeWords(held), -1);
  ::flock(fd, LOCK_UN);
  EXPECT_EQ(GetFileSizeWords(held), 10);
  ::close(fd);
}

}  // namespace
}  // namespace dkx
