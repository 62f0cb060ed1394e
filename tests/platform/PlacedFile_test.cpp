// Files that others place: opened once, read-only, never through a link,
// never waiting on a FIFO, regular files only; the lock of their writer is
// seen through a read-only descriptor.
#include "platform/PlacedFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/FileSystem.h"
#include "support/TestSupport.h"

namespace dkx {
namespace {

TEST(PlacedFile, OnlyARegularFileOpensAndNothingWaits) {
  test::TempDir dir;
  test::WriteFile(dir.file("job"), "Inhalt des Auftrags");
  ASSERT_EQ(::symlink("job", dir.file("link").c_str()), 0);
  ASSERT_EQ(::symlink("fehlt", dir.file("dangling").c_str()), 0);
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0666), 0);  // no writer: a plain open would wait for ever
  std::filesystem::create_directory(dir.file("folder"));
  // The links are refused for being links, whatever they point to: the dangling one gives ELOOP
  // too, not the ENOENT its absent target would give if it were followed.
  struct Case {
    const char* name;
    bool ok;
    int error;
  } cases[] = {
      {"job", true, 0},
      {"link", false, ELOOP},
      {"dangling", false, ELOOP},
      {"fifo", false, PlacedFile::kNotRegular},
      {"folder", false, PlacedFile::kNotRegular},
      {"missing", false, ENOENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PlacedFile f(dir.file(c.name));
    EXPECT_EQ(f.ok(), c.ok);
    EXPECT_EQ(f.error(), c.error);
    // notRegular() tells a name of the wrong kind from one that is not there: true for ELOOP and
    // kNotRegular, false for ENOENT and for success.
    EXPECT_EQ(f.notRegular(), c.error == ELOOP || c.error == PlacedFile::kNotRegular);
  }
  PlacedFile f(dir.file("job"));
  EXPECT_EQ(f.size(), 19u);
  EXPECT_EQ(f.readAll(), "Inhalt des Auftrags");
}

TEST(PlacedFile, ReadsAFileThatIsReadOnlyAndSeesItsWritersLock) {
  test::TempDir dir;
  const std::string path = dir.file("SPL0001.1");
  test::WriteFile(path, std::string(64, 'x'));
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
  const int writer = ::open(path.c_str(), O_RDONLY);
  ASSERT_GE(writer, 0);
  // flock needs no write access, so a read-only descriptor can hold the exclusive lock. The lock
  // belongs to this one open, and PlacedFile opens the path anew, so the two conflict even within
  // one process.
  ASSERT_EQ(::flock(writer, LOCK_EX), 0);
  PlacedFile f(path);
  ASSERT_TRUE(f.ok()) << f.error();
  EXPECT_TRUE(f.heldExclusively());
  ::flock(writer, LOCK_UN);
  ::close(writer);
  // The same object is asked again: the answer must follow the lock as it is now, not as it was at
  // opening.
  EXPECT_FALSE(f.heldExclusively());
  EXPECT_EQ(f.readAll(), std::string(64, 'x'));
}

TEST(ListEntries, DescribesTheNamesThemselvesNotWhatLinksPointTo) {
  test::TempDir dir;
  test::WriteFile(dir.file("KOR_DKX.INI"), std::string(300, 'k'));
  test::WriteFile(dir.file("SPL0001.1"), std::string(50, 'x'));
  ASSERT_EQ(::symlink("KOR_DKX.INI", dir.file("SPL0002.1").c_str()), 0);
  ASSERT_EQ(::symlink(".", dir.file("SPL0003.1").c_str()), 0);
  const auto list = ListEntries(dir.path(), "SPL*.1");
  // KOR_DKX.INI does not match the pattern. The checks by index below rely on name order.
  ASSERT_EQ(list.size(), 3u);
  EXPECT_TRUE(list[0].isRegular);
  EXPECT_EQ(list[0].size, 50u);
  for (int i : {1, 2}) {
    EXPECT_FALSE(list[i].isRegular) << list[i].name;
    EXPECT_FALSE(list[i].isDirectory) << list[i].name;
  }
  // On Linux a link's own size is the length of the path it holds, 11 for KOR_DKX.INI; 300 would
  // be its target's size.
  EXPECT_NE(list[1].size, 300u) << "the link's own size";
  // FindFiles follows links, as a copy tool wants it.
  const auto followed = FindFiles(dir.path(), "SPL*.1");
  EXPECT_TRUE(followed[1].isRegular);
  EXPECT_TRUE(followed[2].isDirectory);
}

}  // namespace
}  // namespace dkx
