#pragma once
// What the page reads from the program folder for a logged-in user: the
// PDFs of an output folder and the last lines of a log file. Links and the
// temporaries of a file being written are left out; log lines name paths
// relative to the program folder.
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

// The last lines of a log file in the program folder (UTF-8, CR LF).
QJsonArray LogTail(const ProgramFolder& folder, const char* name, int lines);

}  // namespace dkx::web
