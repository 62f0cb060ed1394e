// Numbered file names and the file-size helper, on real files.
#include "render/FileNames.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "render/PdfTestContext.h"
#include "support/TestSupport.h"

namespace dkx {
namespace {

using test::TempDir;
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
