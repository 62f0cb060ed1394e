#pragma once
// TScanAndCopy: collects the files of a folder tree into a list and copies
// (or moves) them to a target folder, with a progress window, questions and
// error messages through MsgDlg, and events that let the owner filter files
// and folders and handle errors. Paths are UTF-8 with the native separator.
#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/Clock.h"

class QTreeWidget;

namespace dkx {

class TCopyForm;

// What a scan found: the bare name, size and modification time.
struct TSearchRec {
  std::string Name;
  std::uint64_t Size = 0;
  TDateTime Time = 0;
};

class TScanAndCopy : public QObject {
  Q_OBJECT

 public:
  // Error codes handed to OnReadingErr / OnWritingErr.
  static constexpr int errNotFound = 2;
  static constexpr int errNoTargetDir = 3;
  static constexpr int errCannotOpen = 6;
  static constexpr int errCannotCreate = 7;
  static constexpr int errNoTarget = 99;

  explicit TScanAndCopy(QObject* owner = nullptr);
  ~TScanAndCopy() override;

  std::string QuellVerz = "C:";
  std::string ZielVerz;
  std::string Maske = "*.*";
  bool SubDirs = false;
  bool HiddenFiles = false;
  bool ShowCopyForm = true;
  bool ShowErrMsg = true;
  std::string TitelCopyForm = "Kopieren von Dateien";
  bool Overwrite = false;
  bool Movefile = false;
  bool MakeDirAuto = true;
  bool SameFileDate = true;
  bool ShareableCopy = false;
  bool Aborted = false;

  std::function<void(const std::string& Pfad, const TSearchRec& Datei, bool& AddToList)> OnFileFound;
  std::function<void(const std::string& Pfad, bool& CanScan)> OnDirFound;
  std::function<void(const std::string& FileName, int& ErrCode)> OnReadingErr;
  std::function<void(const std::string& FileName, int& ErrCode)> OnWritingErr;
  std::function<void(const std::string& Quelldatei, const std::string& Zieldatei, bool& CanCopy)> OnFileExists;
  std::function<void(const std::string& Quelldatei, const std::string& Zieldatei)> OnFileCopied;

  // The file list (a report-style list view). Without one assigned, the
  // component makes its own on first use and frees it when it goes.
  QTreeWidget* FileList() const { return FFileList; }
  void SetFileList(QTreeWidget* list);

  void Scan();
  void AddFile(const std::string& Pfad, const TSearchRec& Datei);
  void CopyFileList();
  // Copies one file; true when the copy was made.
  bool CopyFile(const std::string& Quelldatei, const std::string& Zieldatei);
  void Abort() { Aborted = true; }
  void SetProgress();

  // The progress window while CopyFileList runs, else null.
  TCopyForm* CopyForm() const { return FCopyForm; }
  // Called after every block of a copy (tests and owners may watch it).
  std::function<void(std::int64_t bytesOfFile)> OnBlockCopied;

 private:
  void scanFolder(const std::string& folder);
  // Raises an error: event, then the message unless the handler cleared the
  // code. True when the error stands.
  bool raiseError(int code, const std::string& eventName, const std::string& messageName);
  void ensureList();

  QTreeWidget* FFileList = nullptr;
  bool FOwnList = false;
  double FTotalKB = 0;
  double FCopiedKB = 0;
  std::int64_t FCurrentBytes = 0;
  TCopyForm* FCopyForm = nullptr;
};

}  // namespace dkx
