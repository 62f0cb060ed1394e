#pragma once
// What the page reads from the program folder for a logged-in user: the
// PDFs of an output folder and the last lines of a log file. Links and the
// temporaries of a file being written are left out; log lines name paths
// relative to the program folder.
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include <QDateTime>
#include <QJsonArray>
#include <QString>

namespace dkx {
class ProgramFolder;
}

namespace dkx::web {

struct OutputFileEntry {
  QString name;
  qint64 size;
  QDateTime modified;
};

// The PDFs of a folder, newest first.
std::vector<OutputFileEntry> ListPdfs(const QString& folder);

// ListPdfs of folders kept between calls, for the listing threads: a folder
// of tens of thousands of PDFs is read again only once it has changed (its
// own modification time: a PDF comes by a rename, goes by an unlink). A
// listing made within a second of the folder's last change is not kept, as
// a change in the same instant would not show.
class PdfListings {
 public:
  using List = std::shared_ptr<const std::vector<OutputFileEntry>>;
  List list(const QString& folder);

 private:
  struct Kept {
    qint64 changedNs = 0;  // the folder's modification time when listed
    List files;
  };
  std::mutex mutex_;
  std::map<QString, Kept> kept_;
};

// The last lines of a log file in the program folder (UTF-8, CR LF).
QJsonArray LogTail(const ProgramFolder& folder, const char* name, int lines);

}  // namespace dkx::web
