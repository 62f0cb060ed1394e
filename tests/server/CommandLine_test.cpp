/*
 * Checks how ParseCommandLine turns a list of program arguments into CommandLineOptions. The table
 * test runs one argument list per row and compares eight resulting fields, so a row states the
 * defaults it expects as well as the value it is about. The second test looks at the joined,
 * upper-cased line itself and at what its length limit does to late options.
 */
#include "server/CommandLine.h"

#include <gtest/gtest.h>

namespace dkx {
namespace {

// One row: the arguments, then the expected options. jobFolder is separate from folder because an
// empty V= still counts as given.
struct Case {
  const char* what;
  std::vector<std::string> args;
  std::string cfg;
  int first;
  bool jobFolder;
  std::string folder;
  // Filled by position in the order /JOBS, /D, /T, /NOGUI; swapping two would still compile.
  bool jobs, debug, time, nogui;
};

TEST(ParseCommandLine, OptionTable) {
  // K= is found even inside a V= path, so V=C:\PARK=2 gives both instance 2 and the folder,
  // whereas /Jobs and /data inside a path set no switch.
  const Case cases[] = {
      {"no arguments", {}, "1", 1, false, "", false, false, false, false},
      {"documented combination in lower case", {"k=lager", "d=5", "v=\\\\srv\\jobs", "/jobs"},
       "LAGER", 5, true, "\\\\srv\\jobs", true, false, false, false},
      {"three digits are ignored", {"D=123"}, "1", 1, false, "", false, false, false, false},
      {"D=0 is allowed", {"D=0"}, "1", 0, false, "", false, false, false, false},
      {"digits end at a letter", {"D=7X"}, "1", 7, false, "", false, false, false, false},
      {"D= without digits", {"D=X"}, "1", 1, false, "", false, false, false, false},
      {"/D is found inside /DEBUG", {"/DEBUG"}, "1", 1, false, "", false, true, false, false},
      {"K= inside a V= path", {"V=C:\\PARK=2"}, "2", 1, true, "C:\\PARK=2", false, false, false, false},
      {"a value ends at the first blank", {"V=C:\\My Jobs"}, "1", 1, true, "C:\\My", false, false, false, false},
      {"empty K= keeps 1", {"K=", "/T"}, "1", 1, false, "", false, false, true, false},
      {"first occurrence wins", {"K=A", "K=B"}, "A", 1, false, "", false, false, false, false},
      {"V= keeps its case", {"v=/srv/Jobs"}, "1", 1, true, "/srv/Jobs", false, false, false, false},
      {"switches are not taken from inside the V= path", {"V=/tmp/Jobs/data"}, "1", 1, true, "/tmp/Jobs/data",
       false, false, false, false},
      {"switches beside a V= path still count", {"/d", "V=/tmp/x", "/jobs"}, "1", 1, true, "/tmp/x", true, true,
       false, false},
      {"empty V= value", {"V="}, "1", 1, true, "", false, false, false, false},
      {"/NOGUI", {"/nogui"}, "1", 1, false, "", false, false, false, true},
      {"unknown words are ignored", {"hello", "world"}, "1", 1, false, "", false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CommandLineOptions o = ParseCommandLine(c.args);
    EXPECT_EQ(o.instance, c.cfg);
    EXPECT_EQ(o.firstSlotNumber, c.first);
    EXPECT_EQ(o.hasJobFolder, c.jobFolder);
    EXPECT_EQ(o.jobFolder, c.folder);
    EXPECT_EQ(o.jobLog, c.jobs);
    EXPECT_EQ(o.debug, c.debug);
    EXPECT_EQ(o.logTime, c.time);
    EXPECT_EQ(o.noGui, c.nogui);
  }
}

TEST(ParseCommandLine, LineIsJoinedCutTo255AndUpperCased) {
  std::string longWord(300, 'a');
  // "k=x", a joining blank and 300 letters make 304 characters, of which 255 remain.
  CommandLineOptions o = ParseCommandLine({"k=x", longWord});
  EXPECT_EQ(o.line.size(), 255u);
  EXPECT_EQ(o.line.substr(0, 5), "K=X A");
  // An option beyond the cut is not seen.
  CommandLineOptions beyond = ParseCommandLine({std::string(260, 'b'), "/JOBS"});
  // The 260 letters alone use up the 255 characters, so /JOBS is cut off before the switches are
  // looked for.
  EXPECT_FALSE(beyond.jobLog);
}

}  // namespace
}  // namespace dkx
