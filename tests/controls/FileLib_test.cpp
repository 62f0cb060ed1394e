/*
 * Runs TScanAndCopy on real files in a temporary folder and checks the list rows, the copied
 * bytes, the codes given to the error handlers and the windows it shows. Tests either let Scan()
 * fill FileList() and CopyFileList() work through its rows, or call CopyFile() directly for a
 * single pair of names. The handlers record what they receive and steer the run through their
 * reference parameters (add, canScan, canCopy, code). A test that expects a message calls
 * WhenModalShows() first, since the call that opens the dialog blocks until a button is clicked.
 * The progress window can only be examined from handlers during the copy.
 */
#include "controls/FileLib.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QTest>
#include <QTreeWidget>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <algorithm>
#include <ctime>
#include <filesystem>

#include "ControlsTestApp.h"
#include "support/TestSupport.h"
#include "controls/FileLib_CForm.h"
#include "controls/KorFormMsgDlg.h"
#include "controls/KorVCLButtons.h"
#include "controls/KorVCLLabels.h"

namespace dkx {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::WriteFile;

// Gives each test its own small source tree and an sc with both windows switched off, so that a
// test opens them only on purpose. The target folder dst is named but not created; tests that need
// it beforehand create it themselves.
class ScanAndCopyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The list and the windows are Qt widgets and need the application first. sc itself is
    // constructed before SetUp() runs, which works because its list does not exist until later.
    test::ControlsApp();
    src = tmp.file("Daten");
    dst = tmp.file("Sich");
    fs::create_directories(src + "/a/deep");
    fs::create_directories(src + "/.versteckt");
    // The four files without a dot in their path hold 1, 4, 3 and 3000 bytes, 3008 in all. The
    // size column and the progress text checked below depend on these figures.
    WriteFile(src + "/eins.txt", "1");
    WriteFile(src + "/zwei.dat", "zwei");
    WriteFile(src + "/.profil", "dot");
    WriteFile(src + "/a/b.txt", "bbb");
    WriteFile(src + "/a/.b.txt", "hidden");
    WriteFile(src + "/a/deep/c.txt", std::string(3000, 'c'));
    WriteFile(src + "/.versteckt/d.txt", "d");
    sc.ShowCopyForm = false;
    sc.ShowErrMsg = false;
  }

  // Text of one list column from top to bottom; empty when no list has been made yet.
  std::vector<std::string> column(int col) const {
    std::vector<std::string> out;
    if (!sc.FileList()) return out;
    for (int i = 0; i < sc.FileList()->topLevelItemCount(); ++i)
      out.push_back(sc.FileList()->topLevelItem(i)->text(col).toStdString());
    return out;
  }

  test::TempDir tmp;
  std::string src, dst;
  TScanAndCopy sc;
};

TEST_F(ScanAndCopyTest, Defaults) {
  // A new object, because SetUp() has already changed two of the defaults in sc.
  TScanAndCopy d;
  EXPECT_EQ(d.QuellVerz, "C:");
  EXPECT_EQ(d.Maske, "*.*");
  EXPECT_FALSE(d.SubDirs);
  EXPECT_TRUE(d.ShowCopyForm);
  EXPECT_TRUE(d.ShowErrMsg);
  EXPECT_EQ(d.TitelCopyForm, "Kopieren von Dateien");
  EXPECT_FALSE(d.Overwrite);
  EXPECT_TRUE(d.MakeDirAuto);
  EXPECT_TRUE(d.SameFileDate);
  EXPECT_EQ(d.FileList(), nullptr);
}

// The order of rows matters: the files of a folder come before those of its subfolders. Names
// beginning with a dot are left out, both files and whole folders, so .versteckt/d.txt does not
// appear either.
TEST_F(ScanAndCopyTest, ScanFilesFirstThenSubfoldersSkippingDotNames) {
  sc.QuellVerz = src + "/";  // the trailing separator goes
  sc.ZielVerz = dst;
  sc.Scan();
  EXPECT_EQ(column(0), (std::vector<std::string>{src + "/eins.txt", src + "/zwei.dat"})) << "no subfolders";
  sc.SubDirs = true;
  // Drops the rows of the first scan, so that the next expectation sees only what the second one
  // adds.
  sc.FileList()->clear();
  sc.Scan();
  EXPECT_EQ(column(0), (std::vector<std::string>{src + "/eins.txt", src + "/zwei.dat", src + "/a/b.txt",
                                                 src + "/a/deep/c.txt"}));
  // The target name is ZielVerz plus the path below QuellVerz, so a/deep/c.txt keeps its
  // subfolders.
  EXPECT_EQ(column(3), (std::vector<std::string>{dst + "/eins.txt", dst + "/zwei.dat", dst + "/a/b.txt",
                                                 dst + "/a/deep/c.txt"}));
  EXPECT_EQ(column(1), (std::vector<std::string>{"1", "4", "3", "3000"}));
  QTreeWidget* list = sc.FileList();
  ASSERT_EQ(list->columnCount(), 4);
  EXPECT_EQ(list->headerItem()->text(0), QStringLiteral("Quelldatei"));
  EXPECT_EQ(list->headerItem()->text(1), QString::fromUtf8("Größe"));
  EXPECT_EQ(list->headerItem()->text(2), QStringLiteral("Datum"));
  EXPECT_EQ(list->headerItem()->text(3), QStringLiteral("Zieldatei"));
  EXPECT_EQ(list->columnWidth(0), 260);
  EXPECT_EQ(list->columnWidth(1), 70);
  EXPECT_EQ(list->columnWidth(2), 90);
  EXPECT_FALSE(list->isVisible());
  // "dd.mm.yy  hh:nn" of the file's modification time.
  struct stat st {};
  ASSERT_EQ(::stat((src + "/eins.txt").c_str(), &st), 0);
  std::tm lt{};
  // The column shows local time without seconds: 14 June 2024, 10:21:37 gives "14.06.24  10:21",
  // with two spaces in the middle.
  localtime_r(&st.st_mtime, &lt);
  char want[32];
  std::strftime(want, sizeof want, "%d.%m.%y  %H:%M", &lt);
  EXPECT_EQ(column(2)[0], want);
}

TEST_F(ScanAndCopyTest, MaskAndEvents) {
  sc.QuellVerz = src;
  sc.ZielVerz = dst;
  sc.SubDirs = true;
  sc.Maske = "*.TXT";
  std::vector<std::string> dirs;
  sc.OnDirFound = [&](const std::string& path, bool& canScan) {
    EXPECT_TRUE(canScan);
    dirs.push_back(path);
    // A refused folder has still been reported, so a/deep is in dirs although none of its files
    // are listed.
    canScan = path != src + "/a/deep";
  };
  sc.OnFileFound = [&](const std::string& folder, const TSearchRec& rec, bool& add) {
    EXPECT_TRUE(add);
    add = !(folder == src && rec.Name == "eins.txt");
  };
  sc.Scan();
  EXPECT_EQ(column(0), (std::vector<std::string>{src + "/a/b.txt"}));
  EXPECT_EQ(dirs, (std::vector<std::string>{src + "/a", src + "/a/deep"}));
}

TEST_F(ScanAndCopyTest, AbortStopsTheScan) {
  sc.QuellVerz = src;
  sc.SubDirs = true;
  sc.OnFileFound = [&](const std::string&, const TSearchRec&, bool&) { sc.Abort(); };
  sc.Scan();
  // The file being reported when Abort() is called still gets its row; zwei.dat and the subfolders
  // do not.
  EXPECT_EQ(column(0).size(), 1u);
  EXPECT_TRUE(sc.Aborted);
}

TEST_F(ScanAndCopyTest, CopyFileListWithProgressWindow) {
  sc.QuellVerz = src;
  sc.ZielVerz = dst;
  sc.SubDirs = true;
  sc.ShowCopyForm = true;
  sc.Scan();
  QString info;
  int lastProgress = -1;
  bool shown = false;
  // Overwritten at each block, so after the copy these variables hold the state at the last one.
  // The window has to be read here, as CopyForm() is null again afterwards.
  sc.OnBlockCopied = [&](std::int64_t) {
    info = sc.CopyForm()->Info->text();
    lastProgress = sc.CopyForm()->ProgressBar1->value();
    shown = sc.CopyForm()->isVisible();
  };
  std::vector<std::string> copied;
  sc.OnFileCopied = [&](const std::string& from, const std::string& to) {
    copied.push_back(from + ">" + to);
    EXPECT_EQ(sc.CopyForm()->Quelle->text().toStdString(), from);
    EXPECT_EQ(sc.CopyForm()->Ziel->text().toStdString(), to);
  };
  sc.CopyFileList();
  // One call per listed file. The target folders did not exist before and are created on the way,
  // since MakeDirAuto is on by default.
  EXPECT_EQ(copied.size(), 4u);
  EXPECT_EQ(ReadFile(dst + "/eins.txt"), "1");
  EXPECT_EQ(ReadFile(dst + "/a/b.txt"), "bbb");
  EXPECT_EQ(ReadFile(dst + "/a/deep/c.txt"), std::string(3000, 'c'));
  EXPECT_FALSE(fs::exists(dst + "/.profil"));
  EXPECT_FALSE(fs::exists(dst + "/a/.b.txt"));
  EXPECT_TRUE(shown);
  EXPECT_EQ(info, QStringLiteral("zu kopieren: 4 Dateien, 3 KB"));  // 3008 bytes = 2.94 KB
  EXPECT_EQ(lastProgress, 100);
  EXPECT_EQ(sc.CopyForm(), nullptr) << "the window goes with the copy";
  EXPECT_FALSE(sc.Aborted);
}

TEST_F(ScanAndCopyTest, CopyWithoutListReportsAndAborts) {
  QString title, headline, text;
  // No Scan() has run, so FileList() is still null and CopyFileList() opens this message instead
  // of copying.
  test::WhenModalShows([&](QWidget* w) {
    auto* f = qobject_cast<TKorMsgDlgForm*>(w);
    if (!f) return;
    title = f->windowTitle();
    headline = f->LbHeadline->text();
    text = f->meInfoText->toPlainText();
    f->Buttons[0]->Click();
  });
  sc.CopyFileList();  // ShowErrMsg is false, the message comes anyway
  EXPECT_TRUE(sc.Aborted);
  EXPECT_EQ(title, QStringLiteral("Fehler"));
  EXPECT_EQ(headline, QStringLiteral("Interner Fehler"));
  EXPECT_EQ(text, QString::fromUtf8("\n\nEs wurde noch keine Liste für Dateien erzeugt.\nKopiervorgang wurde abgebrochen."));
}

// Without a handler, Overwrite alone decides about an existing target. With one, the handler has
// the last word in both directions: it can allow the copy when Overwrite is off and forbid it when
// Overwrite is on.
TEST_F(ScanAndCopyTest, OverwriteRules) {
  struct Case {
    bool overwrite;
    int handler;  // -1 none, 0 forbid, 1 allow
    bool copied;
  };
  const Case cases[] = {{false, -1, false}, {true, -1, true}, {false, 1, true}, {true, 0, false}};
  fs::create_directories(dst);
  for (const Case& c : cases) {
    WriteFile(dst + "/eins.txt", "alt");
    TScanAndCopy s;
    s.ShowCopyForm = false;
    s.Overwrite = c.overwrite;
    // Starts as the opposite of the expected value, so the check at the end also fails when the
    // handler was never called.
    bool seenCanCopy = !c.overwrite;
    if (c.handler >= 0)
      s.OnFileExists = [&](const std::string& from, const std::string& to, bool& canCopy) {
        EXPECT_EQ(from, src + "/eins.txt");
        EXPECT_EQ(to, dst + "/eins.txt");
        seenCanCopy = canCopy;
        canCopy = c.handler == 1;
      };
    int errors = 0;
    // One counter for both handlers: keeping an existing target makes CopyFile() return false, but
    // it does not count as an error.
    s.OnReadingErr = s.OnWritingErr = [&](const std::string&, int&) { ++errors; };
    EXPECT_EQ(s.CopyFile(src + "/eins.txt", dst + "/eins.txt"), c.copied);
    EXPECT_EQ(ReadFile(dst + "/eins.txt"), c.copied ? "1" : "alt");
    EXPECT_EQ(errors, 0) << "nothing is reported";
    if (c.handler >= 0) {
      EXPECT_EQ(seenCanCopy, c.overwrite) << "CanCopy comes in as Overwrite";
    }
  }
}

// A block shorter than 8192 bytes, possibly of 0 bytes, ends each copy and is reported too. So
// 8192 bytes give 8192 and 0, an empty file gives a single 0, and 20000 bytes give 8192, 8192 and
// 20000 - 16384 = 3616.
TEST_F(ScanAndCopyTest, BlocksOf8192Bytes) {
  for (auto [size, blocks] : {std::pair{8192, std::vector<std::int64_t>{8192, 0}},
                              std::pair{8193, std::vector<std::int64_t>{8192, 1}},
                              std::pair{0, std::vector<std::int64_t>{0}},
                              std::pair{20000, std::vector<std::int64_t>{8192, 8192, 3616}}}) {
    std::string data(static_cast<std::size_t>(size), '\0');
    // i * 7 alone repeats every 256 bytes and would make all whole blocks equal. Adding i / 256
    // makes them differ, so a swapped or repeated block shows up in the comparison.
    for (int i = 0; i < size; ++i) data[i] = static_cast<char>(i * 7 + i / 256);
    WriteFile(src + "/block.bin", data);
    std::vector<std::int64_t> seen;
    sc.OnBlockCopied = [&](std::int64_t n) { seen.push_back(n); };
    // From the second size on, block.bin is already there from the round before.
    sc.Overwrite = true;
    ASSERT_TRUE(sc.CopyFile(src + "/block.bin", dst + "/block.bin"));
    EXPECT_EQ(seen, blocks) << size;
    EXPECT_EQ(ReadFile(dst + "/block.bin"), data);
  }
}

TEST_F(ScanAndCopyTest, VanishedSourceIsSkippedAfterItsMessage) {
  sc.QuellVerz = src;
  sc.ZielVerz = dst;
  sc.Scan();
  // The row stays in the list although its file is gone, so the copy meets a missing source.
  fs::remove(src + "/eins.txt");
  sc.ShowErrMsg = true;
  std::vector<std::pair<std::string, int>> errors;
  sc.OnReadingErr = [&](const std::string& name, int& code) { errors.push_back({name, code}); };
  QString headline, text;
  // Set up before CopyFileList(), which stops at the message until the button is clicked and then
  // goes on with the next row.
  test::WhenModalShows([&](QWidget* w) {
    auto* f = qobject_cast<TKorMsgDlgForm*>(w);
    if (!f) return;
    headline = f->LbHeadline->text();
    text = f->meInfoText->toPlainText();
    f->Buttons[0]->Click();
  });
  sc.CopyFileList();
  ASSERT_EQ(errors.size(), 1u);
  // The handler gets the full path and code 2, while the message names only the file.
  EXPECT_EQ(errors[0], std::make_pair(src + "/eins.txt", 2));
  EXPECT_EQ(headline, QStringLiteral("Dateifehler"));
  EXPECT_EQ(text, QStringLiteral("Beim Kopieren von Dateien ist ein Fehler aufgetreten.\n"
                                 "Die Datei eins.txt wurde nicht gefunden!"));
  EXPECT_FALSE(fs::exists(dst + "/eins.txt"));
  EXPECT_EQ(ReadFile(dst + "/zwei.dat"), "zwei") << "the next row is copied";
}

TEST_F(ScanAndCopyTest, MissingTargetFolder) {
  // MakeDirAuto: created with all parents, no question.
  EXPECT_TRUE(sc.CopyFile(src + "/eins.txt", dst + "/x/y/eins.txt"));
  EXPECT_EQ(ReadFile(dst + "/x/y/eins.txt"), "1");

  // Without it, the question decides.
  sc.MakeDirAuto = false;
  std::vector<std::pair<std::string, int>> errors;
  sc.OnWritingErr = [&](const std::string& name, int& code) { errors.push_back({name, code}); };
  // Prepares the answer to the next question. The callback runs after this lambda has returned, so
  // it holds copies of kind and of the pointer; the string pointed to must live until the dialog
  // is closed.
  auto answer = [](TBtnStandard kind, QString* text) {
    test::WhenModalShows([kind, text](QWidget* w) {
      auto* f = qobject_cast<TKorMsgDlgForm*>(w);
      if (!f) return;
      *text = f->windowTitle() + "/" + f->LbHeadline->text() + "/" + f->meInfoText->toPlainText();
      EXPECT_EQ(f->focusWidget(), f->Buttons[0]) << "focus on Yes";
      // Finds the button by its kind, so the answer does not depend on the order of the buttons.
      for (TKorButton* b : f->Buttons)
        if (b->StdBtn() == kind) b->Click();
    });
  };
  QString asked;
  answer(sbNo, &asked);
  EXPECT_FALSE(sc.CopyFile(src + "/eins.txt", dst + "/neu/eins.txt"));
  EXPECT_EQ(asked, QString::fromStdString("Frage/Verzeichnis anlegen?/Das Zielverzeichnis\n" + dst +
                                          "/neu\nexistiert nicht! Soll es angelegt werden?"));
  EXPECT_FALSE(fs::exists(dst + "/neu"));
  ASSERT_EQ(errors.size(), 1u);
  // Code 3 comes with the name of the target file, not with that of the folder that was refused.
  EXPECT_EQ(errors[0], std::make_pair(dst + "/neu/eins.txt", 3));

  answer(sbYes, &asked);
  EXPECT_TRUE(sc.CopyFile(src + "/eins.txt", dst + "/neu/eins.txt"));
  EXPECT_EQ(ReadFile(dst + "/neu/eins.txt"), "1");
  // Still the one error from the refusal: answering Yes creates the folder and reports nothing.
  EXPECT_EQ(errors.size(), 1u);
}

TEST_F(ScanAndCopyTest, ClearedCodeGoesOnToTheNextStep) {
  // Code 3 cleared: the copy goes on, and creating the target then fails (7).
  sc.MakeDirAuto = false;
  std::vector<int> codes;
  sc.OnWritingErr = [&](const std::string&, int& code) {
    codes.push_back(code);
    // code is a reference, so setting it to 0 here is what lets CopyFile() carry on after the
    // refused folder.
    if (code == 3) code = 0;
  };
  test::WhenModalShows([](QWidget* w) {
    if (auto* f = qobject_cast<TKorMsgDlgForm*>(w)) f->Buttons[1]->Click();  // No
  });
  EXPECT_FALSE(sc.CopyFile(src + "/eins.txt", dst + "/fehlt/eins.txt"));
  EXPECT_EQ(codes, (std::vector<int>{3, 7}));
}

// An empty target name is reported to OnWritingErr with code 99, and "<leer>" stands in for the
// missing name.
TEST_F(ScanAndCopyTest, NoTargetName) {
  std::vector<std::pair<std::string, int>> errors;
  sc.OnWritingErr = [&](const std::string& name, int& code) { errors.push_back({name, code}); };
  EXPECT_FALSE(sc.CopyFile(src + "/eins.txt", ""));
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], std::make_pair(std::string("<leer>"), 99));
}

TEST_F(ScanAndCopyTest, TargetCannotBeCreated) {
  fs::create_directories(dst + "/ordner.txt");  // a folder where the file should go
  std::vector<std::pair<std::string, int>> errors;
  sc.OnWritingErr = [&](const std::string& name, int& code) { errors.push_back({name, code}); };
  // With Overwrite on, the silent refusal of an existing target cannot be mistaken for the failure
  // wanted here. Movefile is on because only then could the source be deleted at all.
  sc.Overwrite = true;
  sc.Movefile = true;
  EXPECT_FALSE(sc.CopyFile(src + "/eins.txt", dst + "/ordner.txt"));
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], std::make_pair(dst + "/ordner.txt", 7));
  EXPECT_TRUE(fs::exists(src + "/eins.txt")) << "a failed copy never deletes its source";
}

// Makes every write of this process beyond the given file size fail (the
// kernel's file size limit, EFBIG) until it goes; the signal the kernel
// sends with the failure is ignored meanwhile.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    struct sigaction ignore {};
    // The default action of SIGXFSZ ends the process; once it is ignored, the write call returns
    // an error that the copy can handle.
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ignore, &oldAction_);
    rlimit limit = old_;
    // Only the soft limit is lowered. The hard limit keeps its old value, so the destructor may
    // raise the soft one again without special rights.
    limit.rlim_cur = bytes;
    active_ = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
  }
  // The limit goes first and the signal action second, so there is no moment in which the limit
  // applies and the signal could end the process.
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    ::sigaction(SIGXFSZ, &oldAction_, nullptr);
  }
  // False when the limit could not be set; the test checks this first, as its expectations mean
  // nothing without the limit.
  bool active() const { return active_; }

 private:
  rlimit old_{};
  struct sigaction oldAction_ {};
  bool active_ = false;
};

// Sorted, because directory_iterator returns entries in no fixed order. Names beginning with a dot
// are included, so a leftover partial file is seen whatever it is called. The folder must exist,
// otherwise the iterator throws.
std::vector<std::string> FolderEntries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(ScanAndCopyTest, WriteFailingPartwayLeavesNoTarget) {
  // 40,000 bytes against a limit of 20,000: the third block is written in
  // part, the fourth write fails.
  std::string data(40000, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 13 + i / 251);
  WriteFile(src + "/gross.bin", data);
  fs::create_directories(dst);
  struct Case {
    const char* name;
    bool targetBefore;  // an older target is there and may be replaced
  } cases[] = {{"new target", false}, {"existing target", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dst);
    fs::create_directories(dst);
    if (c.targetBefore) WriteFile(dst + "/gross.bin", "alt");
    TScanAndCopy s;
    s.ShowCopyForm = false;
    s.ShowErrMsg = false;
    // Only the round with an older target may replace it; the other round has to manage without
    // Overwrite.
    s.Overwrite = c.targetBefore;
    s.Movefile = true;
    std::vector<std::pair<std::string, int>> errors;
    s.OnReadingErr = s.OnWritingErr = [&](const std::string& name, int& code) { errors.push_back({name, code}); };
    std::int64_t written = 0;
    s.OnBlockCopied = [&](std::int64_t n) { written += n; };
    {
      // The inner scope ends the limit straight after the copy. The second copy below writes all
      // 40,000 bytes and would fail under it.
      FileSizeLimit limit(20000);
      ASSERT_TRUE(limit.active());
      EXPECT_FALSE(s.CopyFile(src + "/gross.bin", dst + "/gross.bin"));
    }
    // 2 * 8192 = 16384. The third block gets only 20000 - 16384 = 3616 bytes out before the limit,
    // and a block written in part is not reported.
    EXPECT_EQ(written, 16384) << "two whole blocks went out before the failing one";
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], std::make_pair(dst + "/gross.bin", 7));
    EXPECT_EQ(ReadFile(src + "/gross.bin"), data) << "the source stays";
    if (c.targetBefore) {
      EXPECT_EQ(FolderEntries(dst), std::vector<std::string>{"gross.bin"}) << "nothing left beside the old target";
      EXPECT_EQ(ReadFile(dst + "/gross.bin"), "alt") << "the old target is untouched";
    } else {
      EXPECT_EQ(FolderEntries(dst), std::vector<std::string>{}) << "no target and no partial file";
      // A later run that never overwrites finds no target and copies.
      TScanAndCopy again;
      again.ShowCopyForm = false;
      again.ShowErrMsg = false;
      ASSERT_FALSE(again.Overwrite);
      EXPECT_TRUE(again.CopyFile(src + "/gross.bin", dst + "/gross.bin"));
      EXPECT_EQ(ReadFile(dst + "/gross.bin"), data);
      EXPECT_EQ(FolderEntries(dst), std::vector<std::string>{"gross.bin"});
    }
  }
}

// Opening the file for writing while it is also the source would empty it before it was read.
// Overwrite is on, so the refusal with code 7 does not come from the rule for existing targets.
TEST_F(ScanAndCopyTest, CopyOntoItselfKeepsTheData) {
  sc.Overwrite = true;
  int code = 0;
  sc.OnWritingErr = [&](const std::string&, int& c) { code = c; };
  EXPECT_FALSE(sc.CopyFile(src + "/zwei.dat", src + "/zwei.dat"));
  EXPECT_EQ(code, 7);
  EXPECT_EQ(ReadFile(src + "/zwei.dat"), "zwei");
}

TEST_F(ScanAndCopyTest, ModificationTimeRoundedToTwoSeconds) {
  // A local time with odd seconds and a fraction.
  std::tm lt{};
  lt.tm_year = 2024 - 1900;
  lt.tm_mon = 5;
  lt.tm_mday = 14;
  lt.tm_hour = 10;
  lt.tm_min = 21;
  lt.tm_sec = 37;
  // Lets mktime() work out whether daylight saving time applies on that day.
  lt.tm_isdst = -1;
  const std::time_t t = std::mktime(&lt);
  // The first entry is the access time, the second the modification time; 700000000 ns make it
  // 37.7 seconds.
  const timespec times[2] = {{t, 700000000}, {t, 700000000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (src + "/zwei.dat").c_str(), times, 0), 0);
  ASSERT_TRUE(sc.CopyFile(src + "/zwei.dat", dst + "/zwei.dat"));
  struct stat st {};
  ASSERT_EQ(::stat((dst + "/zwei.dat").c_str(), &st), 0);
  // The time is rounded down to an even second: 37.7 becomes 36, which is t - 1 with no fraction.
  EXPECT_EQ(st.st_mtim.tv_sec, t - 1);
  EXPECT_EQ(st.st_mtim.tv_nsec, 0);

  sc.SameFileDate = false;
  // The target from the first copy is still there and has to be replaced.
  sc.Overwrite = true;
  const std::time_t before = std::time(nullptr);
  ASSERT_TRUE(sc.CopyFile(src + "/zwei.dat", dst + "/zwei.dat"));
  ASSERT_EQ(::stat((dst + "/zwei.dat").c_str(), &st), 0);
  // The source is dated 2024, so a time taken over from it would fall short of this. The one
  // second of slack allows for a file clock slightly behind std::time().
  EXPECT_GE(st.st_mtim.tv_sec, before - 1) << "without SameFileDate the copy keeps its own time";
}

// The source goes only after a successful copy; the tests with a failing target above check that
// it stays otherwise.
TEST_F(ScanAndCopyTest, MovefileDeletesCopiedSources) {
  sc.Movefile = true;
  ASSERT_TRUE(sc.CopyFile(src + "/zwei.dat", dst + "/zwei.dat"));
  EXPECT_FALSE(fs::exists(src + "/zwei.dat"));
  EXPECT_EQ(ReadFile(dst + "/zwei.dat"), "zwei");
}

TEST_F(ScanAndCopyTest, AbortButtonStopsAfterTheFileInProgress) {
  sc.QuellVerz = src;
  sc.ZielVerz = dst;
  sc.SubDirs = true;
  sc.ShowCopyForm = true;
  sc.Scan();
  int copied = 0;
  sc.OnFileCopied = [&](const std::string&, const std::string&) {
    ++copied;
    // Clicked while the first file is being reported, so that file is already complete. The click
    // is handled before mouseClick() returns, and its effects can be checked in the next lines.
    QTest::mouseClick(sc.CopyForm()->Btn_STOP, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_TRUE(sc.CopyForm()->CopyAbbruch);
    EXPECT_FALSE(sc.CopyForm()->Btn_STOP->isEnabled());
    EXPECT_EQ(sc.CopyForm()->Titel->text(), QStringLiteral("Aktion abgebrochen"));
  };
  sc.CopyFileList();
  EXPECT_EQ(copied, 1);
  EXPECT_TRUE(sc.Aborted);
  // zwei.dat is the second row, so the copy stopped before starting it.
  EXPECT_FALSE(fs::exists(dst + "/zwei.dat"));
}

// Builds the window without a copy and pins its fixed layout in pixels. There is no fixture here,
// so the test makes sure of the application itself.
TEST(CopyFormTest, Layout) {
  test::ControlsApp();
  TCopyForm form;
  EXPECT_EQ(form.windowTitle(), QStringLiteral("Bitte warten ..."));
  EXPECT_EQ(form.size(), QSize(370, 176));
  EXPECT_TRUE(form.windowFlags() & Qt::WindowStaysOnTopHint);
  // Without this flag the title bar offers no close button, which leaves Btn_STOP as the control
  // for ending a copy.
  EXPECT_FALSE(form.windowFlags() & Qt::WindowCloseButtonHint);
  EXPECT_EQ(form.palette().color(QPalette::Window), QColor(198, 218, 234));
  EXPECT_EQ(form.Titel->text(), QStringLiteral("Kopieren von Dateien"));
  EXPECT_EQ(form.Btn_STOP->geometry(), QRect(256, 140, 101, 25));
  EXPECT_EQ(form.ProgressBar1->geometry(), QRect(10, 104, 345, 21));
  EXPECT_EQ(form.ProgressBar1->maximum(), 100);
  EXPECT_FALSE(form.CopyAbbruch);
}

}  // namespace
}  // namespace dkx
