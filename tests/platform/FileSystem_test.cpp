/*
 * Tests the file helpers and date conversions against real files in a temporary folder that each
 * file test makes for itself, so they share no state and can run in any order.
 */
#include "platform/FileSystem.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/TestSupport.h"

namespace dkx {
namespace {

TEST(WildcardMatch, JobPatternsIgnoreCaseAndNeedTheWholeExtension) {
  // The pattern has to use up the whole name: SPL*.1 takes SPL0001.1 but not SPL0001.10, where a 0
  // is left over. The star may also stand for nothing, as in SPL.1.
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {
      {"SPL*.1", "SPL0001.1", true},  {"SPL*.1", "spl0001.1", true},  {"SPL*.1", "SPL0001.10", false},
      {"SPL*.1", "SPL0001.11", false}, {"SPL*.16", "SPL42.16", true},   {"TXT*.1", "SPL0001.1", false},
      {"SPL*.1", "SPL.1", true},       {"SPL*.1", "XSPL0001.1", false}, {"a?c", "ABC", true},
  };
  for (const auto& c : cases) EXPECT_EQ(WildcardMatch(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
}

TEST(FindFiles, ListsMatchingEntriesWithSizeAndSkipsOthers) {
  test::TempDir dir;
  test::WriteFile(dir.file("spl0002.1"), std::string(50, 'x'));
  test::WriteFile(dir.file("SPL0001.1"), "abc");
  test::WriteFile(dir.file("SPL0001.2"), "abc");
  auto list = FindFiles(dir.path(), "SPL*.1");
  ASSERT_EQ(list.size(), 2u);
  // The later-written SPL0001.1 is expected first, so the result must not follow creation order.
  EXPECT_EQ(list[0].name, "SPL0001.1");
  EXPECT_EQ(list[0].size, 3u);
  EXPECT_EQ(list[1].name, "spl0002.1");
  EXPECT_TRUE(FindFiles(dir.file("missing"), "*").empty());
}

TEST(ProbeFileSize, FailsWhileAnotherHolderKeepsAnExclusiveLock) {
  test::TempDir dir;
  std::string path = dir.file("SPL1.1");
  test::WriteFile(path, std::string(64, 'x'));
  int fd = ::open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  // An flock lock belongs to the open file description, so a separate open of the path conflicts
  // even within this process.
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  SizeProbe held = ProbeFileSize(path);
  EXPECT_FALSE(held.ok);
  EXPECT_NE(held.error, 0);
  ::flock(fd, LOCK_UN);
  ::close(fd);
  SizeProbe free = ProbeFileSize(path);
  EXPECT_TRUE(free.ok);
  EXPECT_EQ(free.size, 64u);
}

TEST(ResolveNameIgnoringCase, FindsTheFolderSpelling) {
  test::TempDir dir;
  test::WriteFile(dir.file("Logo.bmp"), "x");
  EXPECT_EQ(ResolveNameIgnoringCase(dir.file("LOGO.BMP")), dir.file("Logo.bmp"));
  // Without a match the path comes back unchanged.
  EXPECT_EQ(ResolveNameIgnoringCase(dir.file("other.bmp")), dir.file("other.bmp"));
}

TEST(Clock, FormatsStampsAndRoundTripsUnixTime) {
  // 2026-12-14 09:05:07 local time.
  std::tm tm{};
  // tm_year counts from 1900 and tm_mon from 0.
  tm.tm_year = 126; tm.tm_mon = 11; tm.tm_mday = 14; tm.tm_hour = 9; tm.tm_min = 5; tm.tm_sec = 7;
  // -1 lets mktime work out summer time itself.
  tm.tm_isdst = -1;
  std::time_t t = mktime(&tm);
  TDateTime dt = DateTimeFromUnix(t);
  // nn is the minute, mm the month; trailing blanks must survive.
  EXPECT_EQ(FormatDateTime("dd.mm.  hh:nn:ss   ", dt), "14.12.  09:05:07   ");
  EXPECT_EQ(FormatDateTime("dd.mm.yyyy", dt), "14.12.2026");
  EXPECT_EQ(UnixFromDateTime(dt), t);
}

}  // namespace
}  // namespace dkx
