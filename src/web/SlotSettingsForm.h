#pragma once
// The properties form of a slot on the page, as the window's properties
// dialog has it: the slot's settings with the graphics and paper trays to
// choose from, the check of a change sent back, and the graphics uploaded
// for the program folder (decoded first, stored under a new name). It
// answers in values and German texts; the web server makes the replies
// and writes the log lines.
#include <string>

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include "render/SlotSettings.h"

namespace dkx {
class PrintServer;
class ProgramFolder;
}  // namespace dkx

namespace dkx::web {

// The image files of the program folder a slot's graphic can name, as the
// properties dialog offers them: BMP and JPG, plain files (no links, no
// hidden files), sorted.
QStringList GraphicFiles(const ProgramFolder& folder);

// The properties of slot n as the form shows them, with the graphics and
// paper trays to choose from.
QJsonObject SettingsJson(PrintServer& server, int n);

// A change of a slot's properties after its check: the settings and paper
// tray to take, or the German refusal of the first property that is not
// valid (then nothing is to be taken).
struct SettingsChange {
  QString refusal;  // empty when the change may be taken
  SlotSettings settings;
  int tray = -1;
  // What changed, for the log line: " KEY old -> new, ..." with the keys of
  // the configuration file; empty when nothing did.
  std::string changes;
};

// The properties of body over slot n's current ones, checked as the
// properties dialog checks them.
SettingsChange CheckSettings(PrintServer& server, int n, const QJsonObject& body);

// The refusal of an uploaded graphic: an HTTP status and a German text;
// status 0 when the graphic is stored.
struct UploadRefusal {
  int status = 0;
  QString text;
};

// Stores bytes as the graphic name in the program folder: a plain file
// name ending in .bmp or .jpg that is not there yet in any letter case, and
// bytes that decode as that name says, within the graphic bounds. Reaches
// nothing but the folder, so it runs on the upload worker's thread.
// The graphics of the program folder (GraphicFiles) are bounded in number
// and total size: an upload beyond is refused until an unused one is deleted.
inline constexpr int kMaxGraphics = 32;
inline constexpr qint64 kMaxGraphicsBytes = 16 * 1024 * 1024;
UploadRefusal StoreGraphic(const ProgramFolder& programFolder, const QString& name, const QByteArray& bytes);

// Deletes the graphic name of the program folder (one of GraphicFiles) when
// no slot of server names it; the refusal otherwise.
UploadRefusal DeleteGraphic(PrintServer& server, const QString& name);

}  // namespace dkx::web
