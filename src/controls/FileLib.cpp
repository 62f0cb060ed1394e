/*
 * Collects files from a folder tree into a list widget and copies the listed files to their
 * targets. Scan walks the folders and AddFile writes one row per accepted file, with source, size,
 * date and target; CopyFileList later reads these rows back and hands them to CopyFile. The list
 * is thus the only link between scanning and copying, and it has to exist before copying starts.
 * Event handlers can veto files and folders or clear some errors, and Aborted stops the loops
 * between entries.
 */
#include "controls/FileLib.h"

#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QTreeWidget>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "controls/FileLib_CForm.h"
#include "controls/KorFormMsgDlg.h"
#include "platform/FileSystem.h"
#include "platform/OutputFile.h"

namespace dkx {

namespace {

constexpr int kBufferSize = 8192;
const char* const kErrOpening = "Beim Kopieren von Dateien ist ein Fehler aufgetreten.|Die Datei ";

// "*.*" admits every name, as it does on the system the lists come from.
bool MaskMatches(const std::string& mask, const std::string& name) {
  if (mask == "*.*" || mask == "*") return true;
  return WildcardMatch(mask, name);
}

// Keeps the windows responsive during long loops, and does nothing when there is no application
// object. Handlers run from here can change the state of the scan or copy, such as Aborted.
void PumpMessages() {
  if (QCoreApplication::instance()) QCoreApplication::processEvents();
}

// Closes a descriptor when it goes.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// The source's modification time in the two-second resolution of a DOS
// date: local time with the seconds rounded down to an even number.
timespec DosRoundedTime(const struct stat& st) {
  std::time_t t = st.st_mtim.tv_sec;
  std::tm lt{};
  localtime_r(&t, &lt);
  // Clearing the lowest bit rounds down to even: 37 becomes 36.
  lt.tm_sec &= ~1;
  // Lets mktime work out itself whether daylight saving time applies.
  lt.tm_isdst = -1;
  timespec out{};
  out.tv_sec = std::mktime(&lt);
  out.tv_nsec = 0;
  return out;
}

}  // namespace

TScanAndCopy::TScanAndCopy(QObject* owner) : QObject(owner) {}

TScanAndCopy::~TScanAndCopy() {
  if (FOwnList) delete FFileList;
}

// A list passed in stays the caller's; only one made by ensureList is deleted here and in the
// destructor.
void TScanAndCopy::SetFileList(QTreeWidget* list) {
  if (FOwnList) delete FFileList;
  FFileList = list;
  FOwnList = false;
}

void TScanAndCopy::ensureList() {
  if (FFileList) return;
  FFileList = new QTreeWidget();
  FFileList->setRootIsDecorated(false);
  FFileList->hide();
  FOwnList = true;
}

// Starts a new run by clearing an earlier abort. Rows already in the list stay, so a second scan
// adds to them.
void TScanAndCopy::Scan() {
  Aborted = false;
  // Hidden entries are the dot names here, and those are never listed, so
  // HiddenFiles changes nothing on this system.
  while (!QuellVerz.empty() && (QuellVerz.back() == '/' || QuellVerz.back() == '\\')) QuellVerz.pop_back();
  scanFolder(QuellVerz);
}

// Goes through the same listing twice, so the files of a folder come before those of its
// subfolders. Maske applies to files only; a folder is entered whatever its name, unless it is a
// dot name or OnDirFound refuses it.
void TScanAndCopy::scanFolder(const std::string& folder) {
  const std::vector<DirEntry> entries = FindFiles(folder, "*");
  for (const DirEntry& e : entries) {
    if (Aborted) return;
    PumpMessages();
    if (e.name.empty() || e.name[0] == '.' || e.isDirectory || !MaskMatches(Maske, e.name)) continue;
    TSearchRec rec{e.name, e.size, e.modified};
    bool addToList = true;
    if (OnFileFound) OnFileFound(folder, rec, addToList);
    if (addToList) AddFile(folder, rec);
  }
  if (!SubDirs || Aborted) return;
  for (const DirEntry& e : entries) {
    if (Aborted) return;
    PumpMessages();
    if (e.name.empty() || e.name[0] == '.' || !e.isDirectory) continue;
    const std::string sub = JoinPath(folder, e.name);
    bool canScan = true;
    if (OnDirFound) OnDirFound(sub, canScan);
    if (canScan) scanFolder(sub);
  }
}

void TScanAndCopy::AddFile(const std::string& Pfad, const TSearchRec& Datei) {
  ensureList();
  if (FFileList->topLevelItemCount() == 0) {
    FFileList->setColumnCount(4);
    FFileList->setHeaderLabels({QStringLiteral("Quelldatei"), QStringLiteral("Größe"), QStringLiteral("Datum"),
                                QStringLiteral("Zieldatei")});
    FFileList->setColumnWidth(0, 260);
    FFileList->setColumnWidth(1, 70);
    FFileList->setColumnWidth(2, 90);
    FFileList->setColumnWidth(3, 260);
    FFileList->headerItem()->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
  }
  const std::string source = JoinPath(Pfad, Datei.Name);
  // The part below QuellVerz is hung under ZielVerz: with "/in" and "/out", "/in/b/x.txt" gets the
  // target "/out/b/x.txt". Scan has removed trailing separators from QuellVerz, so the rest keeps
  // its leading one.
  const std::string rest = source.size() >= QuellVerz.size() ? source.substr(QuellVerz.size()) : std::string();
  auto* item = new QTreeWidgetItem(FFileList);
  item->setText(0, QString::fromStdString(source));
  // Plain bytes without unit or grouping, because CopyFileList parses this text back into a
  // number.
  item->setText(1, QString::number(Datei.Size));
  item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
  item->setText(2, QString::fromStdString(FormatDateTime("dd.mm.yy  hh:nn", Datei.Time)));
  item->setText(3, QString::fromStdString(ZielVerz + rest));
}

void TScanAndCopy::SetProgress() {
  if (!FCopyForm) return;
  int pos = 100;
  // Finished files count in KB, the running one in bytes: 50 KB done plus 25600 bytes of a total
  // of 100 KB gives 75. The clamp covers files that have grown since they were listed; a total of
  // 0 shows 100.
  if (FTotalKB > 0) pos = static_cast<int>(std::lround((FCurrentBytes / 1024.0 + FCopiedKB) * 100.0 / FTotalKB));
  FCopyForm->ProgressBar1->setValue(std::clamp(pos, 0, 100));
}

void TScanAndCopy::CopyFileList() {
  // The list is first made when a file is added, so a scan that accepted nothing can also end
  // here.
  if (!FFileList) {
    MsgDlg(3, "Interner Fehler",
           "||Es wurde noch keine Liste für Dateien erzeugt.|Kopiervorgang wurde abgebrochen.", sbNone);
    Aborted = true;
    return;
  }
  Aborted = false;
  const int rows = FFileList->topLevelItemCount();
  FTotalKB = 0;
  for (int i = 0; i < rows; ++i) FTotalKB += FFileList->topLevelItem(i)->text(1).toDouble() / 1024.0;
  FCopiedKB = 0;

  auto form = std::make_unique<TCopyForm>();
  FCopyForm = form.get();
  // Clears FCopyForm on every way out, exceptions included. Being declared after form, it is
  // destroyed first, so the pointer never refers to a deleted window.
  struct Reset {
    TCopyForm*& f;
    ~Reset() { f = nullptr; }
  } reset{FCopyForm};
  form->Info->setText(QStringLiteral("zu kopieren: %1 Dateien, %2 KB").arg(rows).arg(std::lround(FTotalKB)));
  if (ShowCopyForm) {
    form->show();
    PumpMessages();
  }
  for (int i = 0; i < rows; ++i) {
    QTreeWidgetItem* item = FFileList->topLevelItem(i);
    CopyFile(item->text(0).toStdString(), item->text(3).toStdString());
    // The running bytes are dropped before the listed size is added, otherwise the file would
    // count twice. Failed and skipped files are added as well, so the bar still reaches its end.
    FCurrentBytes = 0;
    FCopiedKB += item->text(1).toDouble() / 1024.0;
    // The cancel button is looked at between files, so a copy already running is finished first.
    if (form->CopyAbbruch) Aborted = true;
    if (Aborted) break;
  }
  if (ShowCopyForm) form->close();
}

// Returns true when the error stands and false when the handler set the code to 0. The message
// follows the original code, even if the handler put in another one.
bool TScanAndCopy::raiseError(int code, const std::string& eventName, const std::string& messageName) {
  int errCode = code;
  const bool reading = code == errNotFound || code == errCannotOpen;
  if (reading && OnReadingErr) OnReadingErr(eventName, errCode);
  if (!reading && OnWritingErr) OnWritingErr(eventName, errCode);
  if (errCode == 0) return false;
  if (ShowErrMsg) {
    std::string text;
    switch (code) {
      case errNotFound:
        text = kErrOpening + messageName + " wurde nicht gefunden!|";
        break;
      case errNoTargetDir:
        text = kErrOpening + messageName + " wurde nicht kopiert!|";
        break;
      case errCannotOpen:
        text = kErrOpening + messageName + " konte nicht geöffnet werden!|";
        break;
      case errCannotCreate:
        text = kErrOpening + messageName + " konte nicht angelegt werden!|";
        break;
      default:
        text = "Beim Kopieren von Dateien ist ein Fehler aufgetreten.|Keine Zieldatei definiert!|";
        break;
    }
    MsgDlg(3, "Dateifehler", text, sbNone);
  }
  return true;
}

bool TScanAndCopy::CopyFile(const std::string& Quelldatei, const std::string& Zieldatei) {
  if (FCopyForm) {
    FCopyForm->Quelle->setText(QString::fromStdString(Quelldatei));
    FCopyForm->Ziel->setText(QString::fromStdString(Zieldatei));
  }
  const std::string sourceName = FileNamePart(Quelldatei);
  const std::string targetName = FileNamePart(Zieldatei);

  if (Quelldatei.empty() || !FileExists(Quelldatei)) {
    // A handler that clears the code lets the copy go on; if the source is still missing, opening
    // it fails further down.
    if (raiseError(errNotFound, Quelldatei, sourceName)) return false;
  }
  if (Zieldatei.empty()) {
    raiseError(errNoTarget, "<leer>", std::string());
    return false;
  }
  // A target without a folder part goes into the current folder.
  const std::string targetDir = FolderPart(Zieldatei);
  if (!targetDir.empty() && !DirectoryExists(targetDir)) {
    bool create = MakeDirAuto;
    if (!create)
      create = MsgDlg(1, "Verzeichnis anlegen?",
                      "Das Zielverzeichnis|" + targetDir + "|existiert nicht! Soll es angelegt werden?|",
                      sbYes) == 4;
    if (create) {
      // The result is not examined here, since a folder that could not be made shows up when the
      // target is created.
      std::error_code ec;
      std::filesystem::create_directories(targetDir, ec);
    } else if (raiseError(errNoTargetDir, Zieldatei, sourceName)) {
      return false;
    }
  }
  if (FileExists(Zieldatei)) {
    bool canCopy = Overwrite;
    // The handler finds Overwrite as the preset answer and has the last word. A refusal ends the
    // copy without an error message.
    if (OnFileExists) OnFileExists(Quelldatei, Zieldatei, canCopy);
    if (!canCopy) return false;
  }

  std::vector<char> buffer(kBufferSize);
  Fd src;
  src.fd = ::open(Quelldatei.c_str(), O_RDONLY | O_CLOEXEC);
  // Deny other writers: a writer holding an exclusive lock keeps us out.
  if (src.fd >= 0 && !ShareableCopy && ::flock(src.fd, LOCK_SH | LOCK_NB) != 0) {
    ::close(src.fd);
    // A failed lock is thereby handled like a failed open, and the destructor does not close the
    // descriptor again.
    src.fd = -1;
  }
  if (src.fd < 0) {
    // Without an open source there is nothing to copy, even when the
    // handler cleared the code.
    raiseError(errCannotOpen, Quelldatei, sourceName);
    return false;
  }
  struct stat srcStat {};
  ::fstat(src.fd, &srcStat);
  // A file copied onto itself is no copy.
  struct stat dstStat {};
  // Comparing device and inode also catches the same file reached through a link or another
  // spelling of its path. dst then stays empty, which is reported as errCannotCreate.
  const bool sameFile = ::stat(Zieldatei.c_str(), &dstStat) == 0 && dstStat.st_dev == srcStat.st_dev &&
                        dstStat.st_ino == srcStat.st_ino;
  // The copy takes the target's name only once it is complete and on disk:
  // a copy that fails partway leaves no target (and an existing target as
  // it was). Its temporary is a dot name, which a scan never lists; it is
  // removed (reset) before a failure is reported.
  std::optional<OutputFile> dst;
  if (!sameFile) {
    try {
      dst.emplace(Zieldatei);
    } catch (const std::system_error&) {
    }
  }
  if (!dst) {
    raiseError(errCannotCreate, Zieldatei, targetName);
    return false;
  }
  ssize_t n = 0;
  // The body runs at least once, so an empty source still gets its target and one OnBlockCopied
  // call with 0.
  do {
    do {
      n = ::read(src.fd, buffer.data(), buffer.size());
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
      dst.reset();
      raiseError(errCannotOpen, Quelldatei, sourceName);
      return false;
    }
    try {
      dst->write(buffer.data(), static_cast<std::size_t>(n));
    } catch (const std::system_error&) {
      // A failed write (disk full) is no copy; the source must survive.
      dst.reset();
      raiseError(errCannotCreate, Zieldatei, targetName);
      return false;
    }
    FCurrentBytes += n;
    if (ShowCopyForm && FCopyForm) {
      SetProgress();
      FCopyForm->repaint();
    }
    if (OnBlockCopied) OnBlockCopied(n);
    PumpMessages();
  } while (n == kBufferSize);

  try {
    if (SameFileDate) {
      // A copy without the source's date is a copy all the same.
      try {
        // Set before publishing, so the target appears under its name with the final date.
        dst->setModified(DosRoundedTime(srcStat));
      } catch (const std::system_error&) {
      }
    }
    dst->publishReplacing(Zieldatei);
  } catch (const std::system_error&) {
    dst.reset();
    raiseError(errCannotCreate, Zieldatei, targetName);
    return false;
  }
  ::close(src.fd);
  src.fd = -1;
  if (OnFileCopied) OnFileCopied(Quelldatei, Zieldatei);
  // The source goes last, after the target is published and OnFileCopied has run; every failure
  // above returns before this point.
  if (Movefile) ::unlink(Quelldatei.c_str());
  return true;
}

}  // namespace dkx
