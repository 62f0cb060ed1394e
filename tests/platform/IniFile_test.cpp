#include "platform/IniFile.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/TextCodec.h"
#include "support/Mounts.h"
#include "support/TestSupport.h"
#include "support/WithoutFileRights.h"

namespace dkx {
namespace {

using test::ReadFile;
using test::TempDir;
using test::WriteFile;

TEST(IniFile, MissingFileAndEmptyFileGiveDefaults) {
  TempDir dir;
  IniFile missing(dir.file("none.ini"));
  EXPECT_EQ(missing.readString("S", "K", "def"), "def");
  EXPECT_EQ(missing.readInteger("S", "K", -1), -1);
  EXPECT_TRUE(missing.readBool("S", "K", true));

  WriteFile(dir.file("empty.ini"), "");
  IniFile empty(dir.file("empty.ini"));
  EXPECT_EQ(empty.readString("S", "K", "Bitte Drucker auswählen"), "Bitte Drucker auswählen");
  EXPECT_FALSE(empty.hasKey("S", "K"));
}

TEST(IniFile, ReadsValuesIgnoringCaseOfSectionAndKey) {
  TempDir dir;
  WriteFile(dir.file("a.ini"),
            "; comment\r\n[Konfiguration-1]\r\nND-1=HP LaserJet\r\n  k-name-1 =  logo.bmp  \r\nND-3=\r\n"
            "Quoted=\"a b\"\r\n[Other]\r\nND-1=elsewhere\r\n");
  IniFile ini(dir.file("a.ini"));
  EXPECT_EQ(ini.readString("KONFIGURATION-1", "nd-1", "x"), "HP LaserJet");
  EXPECT_EQ(ini.readString("konfiguration-1", "K-Name-1", "x"), "logo.bmp");
  EXPECT_EQ(ini.readString("Konfiguration-1", "ND-3", "x"), "") << "an empty value is a value";
  EXPECT_TRUE(ini.hasKey("Konfiguration-1", "ND-3"));
  EXPECT_EQ(ini.readString("Konfiguration-1", "Quoted", "x"), "a b");
  EXPECT_EQ(ini.readString("other", "nd-1", "x"), "elsewhere");
  EXPECT_EQ(ini.readString("Konfiguration-1", "missing", "x"), "x");
  EXPECT_EQ(ini.readString("Konfiguration-2", "ND-1", "x"), "x");
}

TEST(IniFile, IntegersAreDecimalOrHexAnythingElseGivesTheDefault) {
  struct Case {
    const char* value;
    std::int32_t expected;
  } cases[] = {
      {"12", 12},         {"-1", -1},        {"+7", 7},        {"0x10", 16},         {"0XfF", 255},
      {"0xFFFFFFFF", -1}, {"abc", 99},       {"", 99},         {"12abc", 99},        {"0x", 99},
      {"0xG1", 99},       {"1.5", 99},       {" 42 ", 42},     {"2147483647", 2147483647},
      {"2147483648", 99}, {"-2147483648", INT32_MIN},          {"0x123456789", 99},  {"-", 99},
  };
  TempDir dir;
  std::string text = "[S]\n";
  for (std::size_t i = 0; i < std::size(cases); ++i) text += "K" + std::to_string(i) + "=" + cases[i].value + "\n";
  WriteFile(dir.file("i.ini"), text);
  IniFile ini(dir.file("i.ini"));
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(ini.readInteger("S", "K" + std::to_string(i), 99), cases[i].expected) << "'" << cases[i].value << "'";
}

TEST(IniFile, BooleansAreAnyNonZeroInteger) {
  TempDir dir;
  WriteFile(dir.file("b.ini"), "[S]\nA=1\nB=0\nC=5\nD=-1\nE=yes\nF=0x0\n");
  IniFile ini(dir.file("b.ini"));
  EXPECT_TRUE(ini.readBool("S", "A", false));
  EXPECT_FALSE(ini.readBool("S", "B", true));
  EXPECT_TRUE(ini.readBool("S", "C", false));
  EXPECT_TRUE(ini.readBool("S", "D", false));
  EXPECT_TRUE(ini.readBool("S", "E", true)) << "not an integer: default";
  EXPECT_FALSE(ini.readBool("S", "E", false)) << "not an integer: default";
  EXPECT_FALSE(ini.readBool("S", "F", true));
}

TEST(IniFile, Windows1252ValuesReadAsUtf8AndUtf8StaysAsItIs) {
  TempDir dir;
  // "Bitte Drucker ausw\xe4hlen" as a Windows installation writes it, and
  // the euro sign from the 0x80..0x9F block.
  WriteFile(dir.file("w.ini"), "[S]\r\nND-1=Bitte Drucker ausw\xe4hlen\r\nE=\x80 5\r\nU=ausw\xc3\xa4hlen\r\n");
  IniFile ini(dir.file("w.ini"));
  EXPECT_EQ(ini.readString("S", "ND-1", ""), "Bitte Drucker auswählen");
  EXPECT_EQ(ini.readString("S", "E", ""), "€ 5");
  EXPECT_EQ(ini.readString("S", "U", ""), "auswählen");
}

TEST(IniFile, Utf8Validation) {
  EXPECT_TRUE(IsValidUtf8("abc \xc3\xa4 \xe2\x82\xac \xf0\x9f\x98\x80"));
  EXPECT_FALSE(IsValidUtf8("\xe4"));
  EXPECT_FALSE(IsValidUtf8("\xc0\xaf")) << "overlong";
  EXPECT_FALSE(IsValidUtf8("\xed\xa0\x80")) << "surrogate";
  EXPECT_FALSE(IsValidUtf8("\xc3")) << "cut short";
}

TEST(IniFile, SaveKeepsEverythingElseByteForByte) {
  TempDir dir;
  const std::string before =
      "; Drukkomat\r\n"
      "[Konfiguration-A]\r\n"
      "ND-1=Alt\r\n"
      "; keep me\r\n"
      "P-Fach-1 = 3\r\n"
      "\r\n"
      "[Fremd]\r\n"
      "X=ausw\xe4hlen\r\n"
      "weird line without equals\r\n";
  WriteFile(dir.file("k.ini"), before);
  IniFile ini(dir.file("k.ini"));
  ini.writeString("konfiguration-a", "nd-1", "Neu");
  ini.writeInteger("Konfiguration-A", "DruTyp-1", 0);
  ini.writeString("Neue Sektion", "K", "V");
  ini.save();
  EXPECT_EQ(ReadFile(dir.file("k.ini")),
            "; Drukkomat\r\n"
            "[Konfiguration-A]\r\n"
            "ND-1=Neu\r\n"
            "; keep me\r\n"
            "P-Fach-1 = 3\r\n"
            "DruTyp-1=0\r\n"
            "\r\n"
            "[Fremd]\r\n"
            "X=ausw\xe4hlen\r\n"
            "weird line without equals\r\n"
            "\r\n"
            "[Neue Sektion]\r\n"
            "K=V\r\n");
}

TEST(IniFile, LineEndsOfTheFileAreKeptNewFilesGetCrLf) {
  TempDir dir;
  WriteFile(dir.file("lf.ini"), "[S]\nA=1\n");
  IniFile lf(dir.file("lf.ini"));
  lf.writeString("S", "B", "2");
  lf.save();
  EXPECT_EQ(ReadFile(dir.file("lf.ini")), "[S]\nA=1\nB=2\n");

  IniFile fresh(dir.file("new.ini"));
  fresh.writeString("S", "ND-1", "auswählen");
  fresh.writeBool("S", "GrafS1-1", true);
  fresh.save();
  EXPECT_EQ(ReadFile(dir.file("new.ini")), "[S]\r\nND-1=auswählen\r\nGrafS1-1=1\r\n");
  IniFile again(dir.file("new.ini"));
  EXPECT_EQ(again.readString("s", "nd-1", ""), "auswählen");
  EXPECT_TRUE(again.readBool("S", "GrafS1-1", false));
}

// A line keeps its own line end, and a CR is never taken for one unless an
// LF follows it: a CR at a value's end is as little a part of it as a blank,
// so the value reads the same once a line end follows it after a save.
TEST(IniFile, EveryLineKeepsItsLineEndAndCrsAtAValuesEndAreNoPartOfIt) {
  const std::string cp1252Value = "z\xa1\x82\x82\x82\xdd\xdd";
  struct Case {
    const char* what;
    std::string before;
    std::string after;  // once key B=2 is added to section S
    std::string valueK;
  } cases[] = {
      {"Windows-1252 value ending in CRs, no final LF", "[S]\nK=" + cp1252Value + "\r\r\r\r",
       "[S]\nK=" + cp1252Value + "\r\r\r\r\nB=2\n", Cp1252ToUtf8(cp1252Value)},
      {"mixed line ends", "[S]\r\nK=v\nC=3\r\n", "[S]\r\nK=v\nC=3\r\nB=2\r\n", "v"},
      {"a lone CR inside a value stays", "[S]\nK=a\rb\n", "[S]\nK=a\rb\nB=2\n", "a\rb"},
      {"CRs around the value", "[S]\nK=\r v \r\r\n", "[S]\nK=\r v \r\r\nB=2\r\n", "v"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    WriteFile(dir.file("k.ini"), c.before);
    IniFile ini(dir.file("k.ini"));
    EXPECT_EQ(ini.readString("S", "K", "-"), c.valueK);
    ini.writeInteger("S", "B", 2);
    ini.save();
    EXPECT_EQ(ReadFile(dir.file("k.ini")), c.after);
    IniFile again(dir.file("k.ini"));
    EXPECT_EQ(again.readString("S", "K", "-"), c.valueK);

    // Written back as the server does, now as UTF-8: read back the same.
    again.writeString("S", "K", c.valueK);
    again.save();
    EXPECT_EQ(IniFile(dir.file("k.ini")).readString("S", "K", "-"), c.valueK);
  }
}

TEST(IniFile, WrittenValuesReadBackAsTheyWere) {
  TempDir dir;
  const std::string values[] = {"  vorne", "hinten\t", "\"in Anführungszeichen\"", "x\r", "\"", "\"\"", "", "a = b"};
  IniFile ini(dir.file("v.ini"));
  for (std::size_t i = 0; i < std::size(values); ++i) ini.writeString("S", "K" + std::to_string(i), values[i]);
  ini.save();
  IniFile again(dir.file("v.ini"));
  for (std::size_t i = 0; i < std::size(values); ++i)
    EXPECT_EQ(again.readString("S", "K" + std::to_string(i), "-"), values[i]) << i;
}

// What a reload needs to know before it takes a file: whether it was read,
// is missing, or is there and cannot be read, and whether it has a section.
TEST(IniFile, TellsHowTheFileWasFoundAndWhichSectionsItHas) {
  test::WithoutFileRights plainUser;
  TempDir dir;
  WriteFile(dir.file("ok.ini"), "[Konfiguration-1]\r\nND-1=x\r\n");
  WriteFile(dir.file("empty.ini"), "");
  WriteFile(dir.file("locked.ini"), "[Konfiguration-1]\r\n");
  ASSERT_EQ(::chmod(dir.file("locked.ini").c_str(), 0), 0);
  ASSERT_EQ(::mkdir(dir.file("folder.ini").c_str(), 0755), 0);
  struct Case {
    const char* name;
    IniFile::ReadState state;
    const char* error;
    bool hasSection;
  } cases[] = {
      {"ok.ini", IniFile::ReadState::Read, "", true},
      {"empty.ini", IniFile::ReadState::Read, "", false},
      {"none.ini", IniFile::ReadState::Missing, "No such file or directory", false},
      {"folder.ini", IniFile::ReadState::Unreadable, "Is a directory", false},
      {"locked.ini", IniFile::ReadState::Unreadable, "Permission denied", false},
  };
  for (const Case& c : cases) {
    if (std::string(c.name) == "locked.ini" && !plainUser.active()) continue;
    SCOPED_TRACE(c.name);
    IniFile ini(dir.file(c.name));
    EXPECT_EQ(ini.readState(), c.state);
    EXPECT_EQ(ini.readError(), c.error);
    EXPECT_EQ(ini.hasSection("KONFIGURATION-1"), c.hasSection);
  }
}

// A file that is there but cannot be read is not taken for a new one: the
// save would leave only its own keys and lose every other section.
TEST(IniFile, SaveRefusesAFileItCannotRead) {
  test::WithoutFileRights plainUser;
  if (!plainUser.active()) GTEST_SKIP() << "needs root's file rights to give up";
  TempDir dir;
  const std::string before = "[Konfiguration-1]\r\nND-1=x\r\n[Konfiguration-2]\r\nND-1=y\r\n";
  WriteFile(dir.file("w.ini"), before);
  ASSERT_EQ(::chmod(dir.file("w.ini").c_str(), 0200), 0);
  IniFile ini(dir.file("w.ini"));
  ini.writeString("Konfiguration-1", "ND-2", "z");
  EXPECT_THROW(ini.save(), IniWriteError);
  ASSERT_EQ(::chmod(dir.file("w.ini").c_str(), 0644), 0);
  EXPECT_EQ(ReadFile(dir.file("w.ini")), before);
}

TEST(IniFile, SaveMergesWithWhatAnotherWriterSavedMeanwhile) {
  TempDir dir;
  IniFile a(dir.file("m.ini"));
  IniFile b(dir.file("m.ini"));  // both read the file before either saved
  a.writeString("Konfiguration-A", "K", "A");
  b.writeString("Konfiguration-B", "K", "B");
  a.save();
  b.save();
  IniFile check(dir.file("m.ini"));
  EXPECT_EQ(check.readString("Konfiguration-A", "K", ""), "A");
  EXPECT_EQ(check.readString("Konfiguration-B", "K", ""), "B");
  EXPECT_EQ(b.readString("Konfiguration-A", "K", ""), "A") << "the saver sees the merged file";
}

// Entries of a folder other than the given ones (temporaries left over).
std::vector<std::string> OtherEntries(const std::string& folder, const std::vector<std::string>& expected) {
  std::vector<std::string> others;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    const std::string name = e.path().filename().string();
    if (std::find(expected.begin(), expected.end(), name) == expected.end()) others.push_back(name);
  }
  return others;
}

// Failures only the file system reports, past every permission check (the
// suite runs as root, where a chmod proves nothing): a full disk fails the
// write of the new contents, a file bound over the target fails the
// rename. Either way the file keeps its contents, no temporary stays, and
// the change goes out once the fault is gone.
TEST(IniFile, FullDiskAndRefusedRenameThrowAndLeaveTheFileIntact) {
  TempDir dir;
  const std::string original = "[S]\r\nK=old\r\n";
  {
    SCOPED_TRACE("full disk");
    test::SmallTmpfs disk(dir.file("disk"));
    if (!disk.mounted()) GTEST_SKIP() << disk.why();
    const std::string path = dir.file("disk/c.ini");
    WriteFile(path, original);
    IniFile ini(path);
    ini.writeString("S", "K", "new");
    ASSERT_GT(disk.fill(), 0u);
    try {
      ini.save();
      ADD_FAILURE() << "saved onto a full disk";
    } catch (const IniWriteError& e) {
      EXPECT_NE(std::string(e.what()).find(std::strerror(ENOSPC)), std::string::npos) << e.what();
    }
    EXPECT_EQ(ReadFile(path), original);
    EXPECT_EQ(OtherEntries(dir.file("disk"), {"c.ini", "c.ini.lock", ".filler"}), std::vector<std::string>{});
    disk.drain();
    ini.save();
    EXPECT_EQ(ReadFile(path), "[S]\r\nK=new\r\n");
  }
  {
    SCOPED_TRACE("rename refused");
    const std::string path = dir.file("b.ini");
    WriteFile(path, original);
    WriteFile(dir.file("source"), original);
    test::BindMount bound(dir.file("source"), path);
    if (!bound.mounted()) GTEST_SKIP() << bound.why();
    IniFile ini(path);
    ini.writeString("S", "K", "new");
    try {
      ini.save();
      ADD_FAILURE() << "renamed onto a mount point";
    } catch (const IniWriteError& e) {
      EXPECT_NE(std::string(e.what()).find(std::strerror(EBUSY)), std::string::npos) << e.what();
    }
    EXPECT_EQ(ReadFile(path), original);
    EXPECT_EQ(ReadFile(dir.file("source")), original);
    EXPECT_EQ(OtherEntries(dir.path(), {"b.ini", "b.ini.lock", "source", "disk"}), std::vector<std::string>{});
    bound.unmount();
    ini.save();
    EXPECT_EQ(ReadFile(path), "[S]\r\nK=new\r\n");
    EXPECT_EQ(ReadFile(dir.file("source")), original);
  }
}

TEST(IniFile, FailedWriteThrowsAndLeavesTheFileIntact) {
  TempDir dir;
  const std::string original = "[S]\r\nK=old\r\n";
  WriteFile(dir.file("ro.ini"), original);
  ::chmod(dir.file("ro.ini").c_str(), 0444);
  IniFile ro(dir.file("ro.ini"));
  ro.writeString("S", "K", "new");
  EXPECT_THROW(ro.save(), IniWriteError);
  EXPECT_EQ(ReadFile(dir.file("ro.ini")), original);

  ::mkdir(dir.file("locked").c_str(), 0755);
  WriteFile(dir.file("locked/c.ini"), original);
  ::chmod(dir.file("locked").c_str(), 0555);
  IniFile inLocked(dir.file("locked/c.ini"));
  inLocked.writeString("S", "K", "new");
  EXPECT_THROW(inLocked.save(), IniWriteError);
  EXPECT_EQ(ReadFile(dir.file("locked/c.ini")), original);
  ::chmod(dir.file("locked").c_str(), 0755);

  IniFile noFolder(dir.file("missing/c.ini"));
  noFolder.writeString("S", "K", "new");
  EXPECT_THROW(noFolder.save(), IniWriteError);

  // The change stays pending and goes out once the file can be written.
  ::chmod(dir.file("ro.ini").c_str(), 0644);
  ro.save();
  EXPECT_EQ(ReadFile(dir.file("ro.ini")), "[S]\r\nK=new\r\n");
  // No temporary files are left behind.
  int entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 3) << "ro.ini, ro.ini.lock and locked, no temporaries";
}

// Two processes save their own section 200 times each into one file at the
// same time; afterwards both sections hold their last values and no key of
// either is lost.
TEST(IniFile, TwoProcessesSavingConcurrentlyLoseNoKeys) {
  TempDir dir;
  const std::string path = dir.file("KOR_DKX.INI");
  constexpr int kRounds = 200;
  auto writer = [&](const std::string& section) {
    for (int i = 0; i < kRounds; ++i) {
      IniFile ini(path);
      ini.writeInteger(section, "Runde", i);
      ini.writeString(section, "Schluessel-" + std::to_string(i % 10), section + std::to_string(i));
      ini.save();
    }
  };
  pid_t pids[2];
  const char* sections[2] = {"Konfiguration-A", "Konfiguration-B"};
  for (int p = 0; p < 2; ++p) {
    pids[p] = ::fork();
    ASSERT_GE(pids[p], 0);
    if (pids[p] == 0) {
      int rc = 0;
      try {
        writer(sections[p]);
      } catch (...) {
        rc = 1;
      }
      ::_exit(rc);
    }
  }
  for (pid_t pid : pids) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  IniFile ini(path);
  for (const char* s : sections) {
    EXPECT_EQ(ini.readInteger(s, "Runde", -1), kRounds - 1) << s;
    for (int k = 0; k < 10; ++k) {
      int last = kRounds - 10 + k;
      EXPECT_EQ(ini.readString(s, "Schluessel-" + std::to_string(k), ""), std::string(s) + std::to_string(last)) << s;
    }
  }
}


// A system user without a home, made once, for files of another owner.
bool EnsureServiceUser(const char* name, uid_t& uid, gid_t& gid) {
  if (!test::EnsureSystemUser(name)) return false;
  const passwd* pw = ::getpwnam(name);
  if (!pw) return false;
  uid = pw->pw_uid;
  gid = pw->pw_gid;
  return true;
}

struct Owner {
  uid_t uid;
  gid_t gid;
  mode_t mode;
  bool operator==(const Owner&) const = default;
};

Owner OwnerOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return {st.st_uid, st.st_gid, static_cast<mode_t>(st.st_mode & 07777)};
}

// The file holds the page's password hash: a new one is 0640. A replaced
// file keeps owner, group and mode, also when root saves it (an
// administrator's slip would otherwise lock the service out of its own
// configuration), and so does the lock file beside it; a lock file root
// makes belongs to the file's owner. Another user who could not give the
// file back is refused, told whose it is, and the file stays.
TEST(IniFile, SavedFilesKeepOwnerGroupAndModeNewOnesAre0640) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act for another user";
  uid_t uid;
  gid_t gid;
  ASSERT_TRUE(EnsureServiceUser("dkxtestsvc", uid, gid));
  TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  const std::string path = dir.file("KOR_DKX.INI");

  IniFile fresh(path);
  fresh.writeString("S", "K", "1");
  fresh.save();
  EXPECT_EQ(OwnerOf(path).mode, 0640u);

  ASSERT_EQ(::chown(path.c_str(), uid, gid), 0);
  ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
  ASSERT_EQ(::unlink((path + ".lock").c_str()), 0);
  IniFile asRoot(path);
  asRoot.writeString("S", "K", "2");
  asRoot.save();
  EXPECT_EQ(OwnerOf(path), (Owner{uid, gid, 0600}));
  EXPECT_EQ(OwnerOf(path + ".lock").uid, uid);
  EXPECT_EQ(OwnerOf(path + ".lock").gid, gid);
  EXPECT_EQ(IniFile(path).readString("S", "K", ""), "2");

  // A lock file that is there is used as it is.
  ASSERT_EQ(::chmod((path + ".lock").c_str(), 0600), 0);
  asRoot.writeString("S", "K", "3");
  asRoot.save();
  EXPECT_EQ(OwnerOf(path + ".lock"), (Owner{uid, gid, 0600}));

  // The other way round: the service user saving a file of root's in a
  // folder it may write.
  ASSERT_EQ(::chown(path.c_str(), 0, 0), 0);
  ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
  ASSERT_EQ(::chown((path + ".lock").c_str(), 0, 0), 0);
  ASSERT_EQ(::chmod((path + ".lock").c_str(), 0644), 0);
  ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
  const std::string before = ReadFile(path);
  const std::string message = dir.file("message");
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int code = 0;
    if (::setgid(gid) != 0 || ::setuid(uid) != 0) ::_exit(3);
    try {
      IniFile other(path);
      other.writeString("S", "K", "4");
      other.save();
      code = 1;
    } catch (const IniWriteError& e) {
      WriteFile(message, e.what());
    }
    ::_exit(code);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the save went through";
  EXPECT_NE(ReadFile(message).find("gehört Benutzer root"), std::string::npos) << ReadFile(message);
  EXPECT_EQ(ReadFile(path), before);
  EXPECT_EQ(OwnerOf(path), (Owner{0, 0, 0666}));
}

}  // namespace
}  // namespace dkx
