#include "web/SlotSettingsForm.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <exception>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <sys/stat.h>

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QRegularExpression>

#include "platform/FileSystem.h"
#include "platform/OutputFile.h"
#include "platform/PrintService.h"
#include "platform/ProgramFolder.h"
#include "render/GrafLib.h"
#include "server/PrintServer.h"
#include "web/HttpConnection.h"

namespace dkx::web {

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// The paper trays a slot offers: those of the slot's own printer, when it
// is a printer of this computer (the PDF, mail and port outputs have none).
// Not the current printer's: that is the one printed to or measured last,
// perhaps another slot's.
std::vector<PaperTray> SlotTrays(PrintServer& server, int n) {
  const Slot& s = server.slot(n);
  const auto& printers = server.printers();
  if (std::find(printers.begin(), printers.end(), s.printer) == printers.end()) return {};
  try {
    return server.printService().paperTraysOf(s.printer);
  } catch (const std::exception&) {
    return {};
  }
}

// One field of the properties form: its key in the request, its label in
// the window's dialog and its key in the configuration file.
struct SettingsField {
  const char* key;
  const char* label;
  const char* iniKey;
};

constexpr SettingsField kMarginFields[] = {
    {"headerSideMargin", "Grafik im Kopfbereich, seitlicher Rand", "K-RaLR"},
    {"headerEdgeMargin", "Grafik im Kopfbereich, Rand oben bzw. unten", "K-RaOU"},
    {"footerSideMargin", "Grafik im Fußbereich, seitlicher Rand", "F-RaLR"},
    {"footerEdgeMargin", "Grafik im Fußbereich, Rand oben bzw. unten", "F-RaOU"},
};

std::int32_t& MarginOf(SlotSettings& s, int i) {
  switch (i) {
    case 0: return s.headerSideMargin;
    case 1: return s.headerEdgeMargin;
    case 2: return s.footerSideMargin;
    default: return s.footerEdgeMargin;
  }
}

// A margin as the dialog's field takes it: up to three digits (0..999 mm),
// given as a whole JSON number or as the field's text; -1 when it is not.
int MarginFromJson(const QJsonValue& v) {
  if (v.isDouble()) {
    const double d = v.toDouble();
    if (d >= 0 && d <= 999 && d == static_cast<int>(d)) return static_cast<int>(d);
    return -1;
  }
  if (v.isString()) {
    // Anchored to the whole text: "$" alone would take "12\n" as 12.
    static const QRegularExpression digits(QRegularExpression::anchoredPattern(QStringLiteral("[0-9]{1,3}")));
    const QString text = v.toString();
    if (digits.match(text).hasMatch()) return text.toInt();
  }
  return -1;
}

const char* const kAlignments[] = {"linksbündig", "zentriert", "rechtsbündig"};

// Stores bytes as folder/name, which must not exist yet: published without
// replacing (a name that has come meanwhile is refused, nothing is
// replaced). 0 or the errno.
int StoreNewFile(const std::string& folder, const std::string& name, const QByteArray& bytes) {
  try {
    OutputFile out(folder + "/" + name, 0644);
    out.write(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    return out.publishNew(folder + "/" + name) ? 0 : EEXIST;
  } catch (const std::system_error& e) {
    return e.code().value();
  }
}

}  // namespace

QStringList GraphicFiles(const ProgramFolder& folder) {
  QStringList names;
  const QFileInfoList infos =
      QDir(Q(folder.root())).entryInfoList(QDir::Files | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::Name);
  for (const QFileInfo& info : infos) {
    const QString name = info.fileName();
    if (name.startsWith(QLatin1Char('.'))) continue;
    const QString suffix = info.suffix().toLower();
    if (suffix == QLatin1String("bmp") || suffix == QLatin1String("jpg")) names.append(name);
  }
  return names;
}

QJsonObject SettingsJson(PrintServer& server, int n) {
  const Slot& s = server.slot(n);
  const SlotSettings& st = s.settings;
  QJsonArray graphics;
  for (const QString& name : GraphicFiles(server.folder())) graphics.append(name);
  QJsonArray trays;
  for (const PaperTray& t : SlotTrays(server, n)) trays.append(Q(t.name));
  QJsonArray alignments;
  for (const char* a : kAlignments) alignments.append(QString::fromUtf8(a));
  return {{"n", n},
          {"title", QStringLiteral("Eigenschaften von Netzdrucker %1  (%2x%3)")
                        .arg(Q(server.slotLabel(n)))
                        .arg(st.printHeight)
                        .arg(st.printWidth)},
          {"dosMode", st.dosMode},
          {"dosPossible", server.dosModePossible(n)},
          {"headerName", Q(st.headerName)},
          {"headerAlign", st.headerAlign < 3 ? static_cast<int>(st.headerAlign) : -1},
          {"headerSideMargin", st.headerSideMargin},
          {"headerEdgeMargin", st.headerEdgeMargin},
          {"footerName", Q(st.footerName)},
          {"footerAlign", st.footerAlign < 3 ? static_cast<int>(st.footerAlign) : -1},
          {"footerSideMargin", st.footerSideMargin},
          {"footerEdgeMargin", st.footerEdgeMargin},
          {"firstPageOnly", st.graphicsFirstPageOnly},
          {"archivalPdf", st.archivalPdf},
          {"tray", s.tray},
          {"trays", trays},
          {"alignments", alignments},
          {"graphics", graphics}};
}

SettingsChange CheckSettings(PrintServer& server, int n, const QJsonObject& body) {
  const Slot& slot = server.slot(n);
  const SlotSettings before = slot.settings;
  SlotSettings next = before;
  int tray = slot.tray;
  auto refuse = [](const QString& text) {
    SettingsChange refused;
    refused.refusal = text;
    return refused;
  };

  if (body.contains("dosMode")) {
    if (!body.value("dosMode").isBool()) return refuse(QStringLiteral("DOS-Modus: ja oder nein erwartet"));
    next.dosMode = body.value("dosMode").toBool();
    // As in the dialog: the switch is open to port printers only; one that
    // is on already may stay on.
    if (next.dosMode && !before.dosMode && !server.dosModePossible(n))
      return refuse(QStringLiteral("DOS-Modus nur für Drucker an einem LPT-Port möglich"));
  }
  const QStringList graphics = GraphicFiles(server.folder());
  const std::pair<const char*, std::string SlotSettings::*> names[] = {{"headerName", &SlotSettings::headerName},
                                                                       {"footerName", &SlotSettings::footerName}};
  for (const auto& [key, member] : names) {
    if (!body.contains(key)) continue;
    const QString where = QString::fromLatin1(key) == QLatin1String("headerName")
                              ? QStringLiteral("Grafik im Kopfbereich")
                              : QStringLiteral("Grafik im Fußbereich");
    if (!body.value(key).isString()) return refuse(where + QStringLiteral(": Name der Grafik erwartet"));
    const QString name = body.value(key).toString();
    // A name given before (by hand in the file, perhaps with a path) may
    // stay as it is; a new one must be an image file of the program folder.
    if (name == Q(before.*member)) continue;
    if (name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) || name.contains(QChar(0)))
      return refuse(where + QStringLiteral(": nur ein Dateiname aus dem Programmordner, ohne Pfad"));
    if (!name.isEmpty() && !graphics.contains(name))
      return refuse(where + QStringLiteral(": Datei \"") + name +
                    QStringLiteral("\" ist keine JPG- oder BMP-Datei im Programmordner"));
    next.*member = name.toStdString();
  }
  const std::pair<const char*, std::uint8_t SlotSettings::*> aligns[] = {{"headerAlign", &SlotSettings::headerAlign},
                                                                         {"footerAlign", &SlotSettings::footerAlign}};
  for (const auto& [key, member] : aligns) {
    if (!body.contains(key)) continue;
    const QJsonValue v = body.value(key);
    int a = -1;
    if (v.isDouble() && v.toDouble() == static_cast<int>(v.toDouble())) a = static_cast<int>(v.toDouble());
    if (v.isString())
      for (int i = 0; i < 3; ++i)
        if (v.toString() == QString::fromUtf8(kAlignments[i])) a = i;
    if (a < 0 || a > 2)
      return refuse(QStringLiteral("Ausrichtung: linksbündig, zentriert oder rechtsbündig erwartet"));
    next.*member = static_cast<std::uint8_t>(a);
  }
  for (int i = 0; i < 4; ++i) {
    const SettingsField& f = kMarginFields[i];
    if (!body.contains(f.key)) continue;
    const int mm = MarginFromJson(body.value(f.key));
    if (mm < 0)
      return refuse(QString::fromUtf8(f.label) + QStringLiteral(": eine Zahl von 0 bis 999 (mm) erwartet"));
    MarginOf(next, i) = mm;
  }
  if (body.contains("firstPageOnly")) {
    if (!body.value("firstPageOnly").isBool())
      return refuse(QStringLiteral("Grafiken nur auf der 1. Seite: ja oder nein erwartet"));
    next.graphicsFirstPageOnly = body.value("firstPageOnly").toBool();
  }
  if (body.contains("archivalPdf")) {
    if (!body.value("archivalPdf").isBool()) return refuse(QStringLiteral("PDF/A: ja oder nein erwartet"));
    next.archivalPdf = body.value("archivalPdf").toBool();
  }
  if (body.contains("tray")) {
    const QJsonValue v = body.value("tray");
    const int count = static_cast<int>(SlotTrays(server, n).size());
    const double d = v.toDouble(-2);
    if (!v.isDouble() || d != static_cast<int>(d) || d < -1 || d >= count)
      return refuse(count ? QStringLiteral("Papierfach: eines der Fächer des Druckers erwartet")
                          : QStringLiteral("Papierfach: der Drucker hat keine Papierfächer"));
    tray = static_cast<int>(d);
  }

  // What changed, by the keys and values of the configuration file, old
  // before new. A log line holds 255 characters: the slot comes first, so a
  // long list loses only its end.
  std::string changes;
  auto note = [&changes](const char* key, const std::string& was, const std::string& now) {
    if (now == was) return;
    changes += (changes.empty() ? " " : ", ") + std::string(key) + " " + (was.empty() ? "-" : was) + " -> " +
               (now.empty() ? "-" : now);
  };
  auto flag = [](bool b) { return std::string(b ? "1" : "0"); };
  note("DruTyp", flag(before.dosMode), flag(next.dosMode));
  note("K-Name", before.headerName, next.headerName);
  note("K-Ausr", std::to_string(before.headerAlign), std::to_string(next.headerAlign));
  note("F-Name", before.footerName, next.footerName);
  note("F-Ausr", std::to_string(before.footerAlign), std::to_string(next.footerAlign));
  SlotSettings old = before;
  for (int i = 0; i < 4; ++i)
    note(kMarginFields[i].iniKey, std::to_string(MarginOf(old, i)), std::to_string(MarginOf(next, i)));
  note("GrafS1", flag(before.graphicsFirstPageOnly), flag(next.graphicsFirstPageOnly));
  note("PDFA", flag(before.archivalPdf), flag(next.archivalPdf));
  note("P-Fach", std::to_string(slot.tray), std::to_string(tray));
  return {QString(), next, tray, changes};
}

UploadRefusal StoreGraphic(const ProgramFolder& programFolder, const QString& name, const QByteArray& bytes) {
  auto refuse = [](int status, const QString& text) { return UploadRefusal{status, text}; };
  if (name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')))
    return refuse(400, QStringLiteral("Grafik: nur ein Dateiname, ohne Pfad"));
  // The whole name: "$" alone would take "lf.jpg\n".
  static const QRegularExpression plain(
      QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9][A-Za-z0-9_.-]{0,59}\\.(bmp|jpg)")),
      QRegularExpression::CaseInsensitiveOption);
  if (!plain.match(name).hasMatch())
    return refuse(400, QStringLiteral("Grafik: Dateiname aus Buchstaben, Ziffern, Punkt, Strich, endend auf .bmp "
                                      "oder .jpg erwartet"));
  if (bytes.isEmpty()) return refuse(400, QStringLiteral("Grafik: die Datei ist leer"));
  if (bytes.size() > HttpConnection::kMaxUploadBytes)
    return refuse(413, QStringLiteral("Grafik: höchstens 2 MiB"));
  // Only a picture the printing can draw is kept: decoded as its name says.
  const std::string_view data(bytes.constData(), static_cast<std::size_t>(bytes.size()));
  const bool bmp = name.endsWith(QLatin1String(".bmp"), Qt::CaseInsensitive);
  bool decoded = false;
  if (bmp) {
    try {
      decoded = bytes.startsWith("BM") && !DecodeBmp(data).empty();
    } catch (const std::exception&) {
      decoded = false;
    }
  } else {
    RgbBitmap picture;
    decoded = bytes.startsWith("\xff\xd8") && DecodeJpeg(data, picture);
  }
  if (!decoded)
    return refuse(400, bmp ? QStringLiteral("Grafik: keine lesbare BMP-Datei")
                           : QStringLiteral("Grafik: keine lesbare JPG-Datei"));
  const std::string folder = programFolder.root();
  const std::string file = name.toStdString();
  qint64 held = bytes.size();
  const QStringList graphics = GraphicFiles(programFolder);
  for (const QString& g : graphics) held += QFileInfo(Q(folder) + QLatin1Char('/') + g).size();
  if (graphics.size() >= kMaxGraphics || held > kMaxGraphicsBytes)
    return refuse(507, QStringLiteral("Grafik: höchstens %1 Grafiken mit zusammen %2 MiB im Programmordner; "
                                      "bitte zuerst eine ungenutzte löschen")
                           .arg(kMaxGraphics)
                           .arg(kMaxGraphicsBytes / (1024 * 1024)));
  // Printing finds a graphic by its name ignoring case, so "FIRMA.BMP"
  // beside "Firma.bmp" would take the place of the slot's logo: a name
  // that is there in any case is taken.
  const std::string path = folder + "/" + file;
  struct stat existing {};
  if (ResolveNameIgnoringCase(path) != path || ::lstat(path.c_str(), &existing) == 0 || errno != ENOENT)
    return refuse(409, QStringLiteral("Grafik: eine Datei \"") + name +
                           QStringLiteral("\" gibt es schon im Programmordner"));
  if (const int error = StoreNewFile(folder, file, bytes)) {
    if (error == EEXIST)
      return refuse(409, QStringLiteral("Grafik: eine Datei \"") + name +
                             QStringLiteral("\" gibt es schon im Programmordner"));
    return refuse(500, QStringLiteral("Grafik nicht gespeichert: ") + QString::fromLocal8Bit(std::strerror(error)));
  }
  return {};
}

UploadRefusal DeleteGraphic(PrintServer& server, const QString& name) {
  if (!GraphicFiles(server.folder()).contains(name))
    return {404, QStringLiteral("Grafik: keine Grafik \"") + name + QStringLiteral("\" im Programmordner")};
  // Printing finds a graphic ignoring case, and a name set by hand may carry
  // a path: any slot whose graphic ends in this name keeps it.
  for (int n = 1; n <= 8; ++n) {
    const SlotSettings& st = server.slot(n).settings;
    for (const std::string& used : {st.headerName, st.footerName}) {
      if (used.empty()) continue;
      if (QFileInfo(Q(used)).fileName().compare(name, Qt::CaseInsensitive) == 0)
        return {409, QStringLiteral("Grafik: \"") + name + QStringLiteral("\" wird von Netzdrucker ") +
                         Q(server.slotLabel(n)) + QStringLiteral(" verwendet")};
    }
  }
  const std::string path = server.folder().root() + "/" + name.toStdString();
  if (::unlink(path.c_str()) != 0)
    return {500, QStringLiteral("Grafik nicht gelöscht: ") + QString::fromLocal8Bit(std::strerror(errno))};
  return {};
}

}  // namespace dkx::web
