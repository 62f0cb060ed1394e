/*
 * Lists a folder's PDFs and turns the end of a log into JSON lines. PdfListings puts a map of
 * earlier results before ListPdfs; its mutex guards only the map, so a slow folder read does not
 * hold up other threads. LogTail reads through OpenedFile and passes each line through
 * RelativePaths before it leaves.
 */
#include "web/PageFiles.h"

#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <string>

#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <QList>
#include <QRegularExpression>

#include "platform/ProgramFolder.h"
#include "web/OpenedFile.h"

namespace dkx::web {

namespace {

constexpr qint64 kLogTailBytes = 256 * 1024;

QString Q(const std::string& s) { return QString::fromStdString(s); }

// A log line with the program folder's paths relative to it: the page
// shows what happened, not where the program is installed.
// rootName matches the folder's path where a name ends ("..., /srv/dkx, K=1").
QString RelativePaths(QString line, const ProgramFolder& folder, const QRegularExpression& rootName) {
  const QString root = Q(folder.root());
  const QString jobs = Q(folder.jobs());
  // Only a jobs folder outside the root needs its own step; one inside is covered by the root's
  // replacement below. With root /srv/dkx and jobs /var/jobs, "/var/jobs/a" becomes
  // "../../var/jobs/a".
  if (!jobs.isEmpty() && !jobs.startsWith(root + "/")) {
    const QString relative = QDir(root.isEmpty() ? QStringLiteral("/") : root).relativeFilePath(jobs);
    line.replace(jobs + "/", relative + "/");
  }
  // With an empty root the next replacement would look for "/" and strip every slash from the
  // line.
  if (root.isEmpty()) return line;
  line.replace(root + "/", QString());
  line.replace(rootName, QStringLiteral("."));
  return line;
}

}  // namespace

std::vector<OutputFileEntry> ListPdfs(const QString& folder) {
  std::vector<OutputFileEntry> files;
  // Links are left out: a link named like a PDF may point anywhere.
  const QFileInfoList infos = QDir(folder).entryInfoList({QStringLiteral("*.pdf"), QStringLiteral("*.PDF")},
                                                         QDir::Files | QDir::NoDotAndDotDot | QDir::NoSymLinks);
  for (const QFileInfo& info : infos) {
    if (info.fileName().startsWith(QLatin1Char('.'))) continue;  // temporaries of a PDF being written
    files.push_back({info.fileName(), info.size(), info.lastModified()});
  }
  std::sort(files.begin(), files.end(), [](const OutputFileEntry& a, const OutputFileEntry& b) {
    // Equal times fall back to the name, since std::sort does not keep the order of equal entries.
    return a.modified != b.modified ? a.modified > b.modified : a.name < b.name;
  });
  return files;
}

PdfListings::List PdfListings::list(const QString& folder) {
  struct stat st {};
  // A folder that cannot be examined gives an empty list, not a null pointer, and nothing is kept
  // for it.
  if (::stat(folder.toLocal8Bit().constData(), &st) != 0) return std::make_shared<std::vector<OutputFileEntry>>();
  const qint64 changedNs = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (auto it = kept_.find(folder); it != kept_.end() && it->second.changedNs == changedNs) return it->second.files;
  }
  // Both the folder's time and the clock are read before the listing. A change during the listing
  // then gives the folder a newer time than the kept one, and the next call reads it again.
  timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  auto files = std::make_shared<const std::vector<OutputFileEntry>>(ListPdfs(folder));
  const qint64 listedNs = qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
  // A folder changed at 10.0 s and listed at 10.4 s is not kept; listed at 11.0 s it is.
  if (listedNs - changedNs >= 1000000000) {
    std::lock_guard<std::mutex> lock(mutex_);
    kept_[folder] = Kept{changedNs, files};
  }
  return files;
}

QJsonArray LogTail(const ProgramFolder& folder, const char* name, int lines) {
  QJsonArray out;
  const auto file = OpenedFile::Open(folder.root(), name);
  if (!file) return out;
  const qint64 size = file->size();
  // A log of 300 KB is read from 44 KB on.
  const qint64 start = std::max<qint64>(0, size - kLogTailBytes);
  QByteArray data = file->read(start, size - start);
  QList<QByteArray> all = data.split('\n');
  // The lookahead lets the root match only where the name ends, so /srv/dkx is found but /srv/dkx2
  // is left as it is. The escaping makes a dot in the path match only a dot.
  const QRegularExpression rootName(QRegularExpression::escape(Q(folder.root())) +
                                    QStringLiteral("(?=$|[\\s,;:'\")\\]])"));
  if (start > 0 && !all.isEmpty()) all.removeFirst();  // a cut line
  // The line feed at the end of the log leaves an empty last piece, which would otherwise use up
  // one of the lines asked for.
  if (!all.isEmpty() && all.last().isEmpty()) all.removeLast();
  const qsizetype from = std::max<qsizetype>(0, all.size() - lines);
  for (qsizetype i = from; i < all.size(); ++i) {
    QByteArray line = all[i];
    if (line.endsWith('\r')) line.chop(1);
    out.append(RelativePaths(QString::fromUtf8(line), folder, rootName));
  }
  return out;
}

}  // namespace dkx::web
