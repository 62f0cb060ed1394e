#include "web/WebServer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QHostInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QUrlQuery>

#include "platform/PrintService.h"
#include "render/GrafLib.h"
#include "server/PrintServer.h"
#include "web/HeaderValues.h"
#include "web/HttpConnection.h"
#include "web/OpenedFile.h"
#include "web/PreviewWorker.h"

// The page's files are compiled into this library; a static library's
// resources are registered by hand.
static void InitPageResources() { Q_INIT_RESOURCE(page); }

namespace dkx::web {

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr const char* kCookieName = "dkx_sitzung";
constexpr int kMaxSessions = 64;
constexpr auto kSessionIdle = std::chrono::hours(2);
// Failed logins are counted per client address: after the free ones, that
// address waits 1, 2, 4 ... up to 60 seconds before its next attempt is
// checked. A count is forgotten a quarter of an hour after its last failure.
constexpr int kFreeLoginFailures = 3;
constexpr int kMaxLoginBlockSeconds = 60;
constexpr auto kLoginFailureMemory = std::chrono::minutes(15);
constexpr std::size_t kMaxLoginClients = 4096;
// Beyond this many failures of all clients within a minute (many addresses
// guessing together), logins are refused until the minute is over, except
// from loopback: the console of the server always gets in with the right
// password (still slowed down per address).
constexpr std::size_t kGlobalLoginFailures = 30;
constexpr auto kGlobalLoginWindow = std::chrono::seconds(60);
constexpr int kMaxListedJobs = 500;
constexpr int kMaxListedOutputs = 50;
constexpr int kDefaultLogLines = 100;
constexpr int kMaxLogLines = 1000;
constexpr qint64 kLogTailBytes = 256 * 1024;

QString Q(const std::string& s) { return QString::fromStdString(s); }

QByteArray RandomToken() {
  QByteArray bytes(32, '\0');
  QRandomGenerator::system()->generate(reinterpret_cast<quint32*>(bytes.data()),
                                       reinterpret_cast<quint32*>(bytes.data() + bytes.size()));
  return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

QByteArray Header(const HttpRequest& request, const QByteArray& name) {
  for (const auto& [key, value] : request.headers())
    if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
  return {};
}

// The last element of a list header ("a, b, c"): the one the nearest proxy
// added.
QByteArray LastListItem(const QByteArray& value) {
  const qsizetype comma = value.lastIndexOf(',');
  return (comma >= 0 ? value.mid(comma + 1) : value).trimmed();
}

// "application/json", optionally with parameters ("; charset=utf-8"); a
// charset other than UTF-8 is not JSON as this server reads it.
bool IsJsonMediaType(const QByteArray& value) {
  const QList<QByteArray> parts = value.split(';');
  if (parts.first().trimmed().toLower() != "application/json") return false;
  for (qsizetype i = 1; i < parts.size(); ++i) {
    const QByteArray param = parts[i].trimmed();
    const qsizetype eq = param.indexOf('=');
    if (eq <= 0) return false;
    const QByteArray name = param.left(eq).trimmed().toLower();
    QByteArray v = param.mid(eq + 1).trimmed().toLower();
    if (v.size() >= 2 && v.startsWith('"') && v.endsWith('"')) v = v.mid(1, v.size() - 2);
    if (name.isEmpty() || v.isEmpty()) return false;
    if (name == "charset" && v != "utf-8") return false;
  }
  return true;
}

WebServer::Reply Json(int status, const QJsonObject& object) {
  WebServer::Reply r;
  r.status = status;
  r.body = QJsonDocument(object).toJson(QJsonDocument::Compact);
  return r;
}

WebServer::Reply Error(int status, const QString& text) { return Json(status, {{"error", text}}); }

// The answer to a login (or password change) while its client must wait.
WebServer::Reply TooManyFailures(qint64 waitSeconds) {
  WebServer::Reply r =
      Json(429, {{"error", QStringLiteral("Zu viele Fehlversuche, bitte warten")}, {"retryAfter", waitSeconds}});
  r.headers.append({QByteArray("Retry-After"), QByteArray::number(waitSeconds)});
  return r;
}

WebServer::Reply NotFound() { return Error(404, QStringLiteral("Nicht gefunden")); }

QString StateName(SlotState s) {
  switch (s) {
    case SlotState::Check: return QStringLiteral("check");
    case SlotState::NotUsed: return QStringLiteral("notused");
    case SlotState::Unknown: return QStringLiteral("unknown");
    case SlotState::Printing: return QStringLiteral("printing");
    case SlotState::Waiting: return QStringLiteral("waiting");
    case SlotState::Error: return QStringLiteral("error");
    case SlotState::Paused: return QStringLiteral("stopped");
  }
  return QStringLiteral("unknown");
}

constexpr SlotState kStates[] = {SlotState::Check,   SlotState::NotUsed, SlotState::Unknown, SlotState::Printing,
                                 SlotState::Waiting, SlotState::Error,   SlotState::Paused};

// "#rrggbb"; the system colour of buttons is given as the usual button face.
QString CssColor(TColor c) {
  if (c < 0) return QStringLiteral("#f0f0f0");
  return QStringLiteral("#%1%2%3")
      .arg(RedOf(c), 2, 16, QLatin1Char('0'))
      .arg(GreenOf(c), 2, 16, QLatin1Char('0'))
      .arg(BlueOf(c), 2, 16, QLatin1Char('0'));
}

QString SlotHead(const PrintServer& server, int n) {
  return Q(server.firstSlotNumber() != 1 ? "Netzdrucker " + server.slotLabel(n) : "Netzdrucker  " + std::to_string(n));
}

QJsonObject SlotJson(const PrintServer& server, int n) {
  const Slot& s = server.slot(n);
  QJsonArray printers;
  for (const auto& p : s.printerChoices) printers.append(Q(p));
  QJsonArray jobs;
  for (std::size_t i = 0; i < s.jobs.size() && i < kMaxListedJobs; ++i) jobs.append(Q(s.jobs[i]));
  return {{"n", n},
          {"head", SlotHead(server, n)},
          {"state", StateName(s.state)},
          {"statusText", Q(s.statusText)},
          {"statusFont", CssColor(s.statusFont)},
          {"statusColor", CssColor(s.statusColor)},
          {"printer", Q(s.printer)},
          {"printers", printers},
          {"jobs", jobs},
          {"jobCount", static_cast<qint64>(s.jobs.size())},
          {"jobsWithoutPrinter", static_cast<qint64>(s.jobsWithoutPrinter)},
          {"paused", s.paused}};
}

double SecondsSinceTick(const PrintServer& server) {
  if (server.lastTick() == 0) return -1;
  return std::max(0.0, (server.clock().now() - server.lastTick()) * 86400.0);
}

// The segment of a path, percent-decoded; empty when it could name anything
// but a plain file name (separators, NUL, dot segments).
QByteArray PlainSegment(const QByteArray& encoded) {
  const QByteArray s = QByteArray::fromPercentEncoding(encoded);
  if (s.isEmpty() || s == "." || s == ".." || s.contains('/') || s.contains('\\') || s.contains('\0')) return {};
  return s;
}

// The host name of a Host header ("name:port", "[v6]:port"), lower case.
QByteArray HostName(const QByteArray& host) {
  QByteArray name = host.trimmed().toLower();
  if (name.startsWith('[')) return name.left(name.indexOf(']') + 1);
  const qsizetype colon = name.lastIndexOf(':');
  return colon >= 0 ? name.left(colon) : name;
}

int SlotNumber(const QByteArray& segment) {
  bool ok = false;
  const int n = segment.toInt(&ok);
  return ok && n >= 1 && n <= 8 && segment.size() == 1 ? n : 0;
}

struct OutputFileEntry {
  QString name;
  qint64 size;
  QDateTime modified;
};

// The PDFs of a folder, newest first.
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
    return a.modified != b.modified ? a.modified > b.modified : a.name < b.name;
  });
  return files;
}

// A log line with the program folder's paths relative to it: the page
// shows what happened, not where the program is installed.
// rootName matches the folder's path where a name ends ("..., /srv/dkx, K=1").
QString RelativePaths(QString line, const ProgramFolder& folder, const QRegularExpression& rootName) {
  const QString root = Q(folder.root());
  const QString jobs = Q(folder.jobs());
  if (!jobs.isEmpty() && !jobs.startsWith(root + "/")) {
    const QString relative = QDir(root.isEmpty() ? QStringLiteral("/") : root).relativeFilePath(jobs);
    line.replace(jobs + "/", relative + "/");
  }
  if (root.isEmpty()) return line;
  line.replace(root + "/", QString());
  line.replace(rootName, QStringLiteral("."));
  return line;
}

// The last lines of a log file in the program folder (UTF-8, CR LF).
QJsonArray LogTail(const ProgramFolder& folder, const char* name, int lines) {
  QJsonArray out;
  const auto file = OpenedFile::Open(folder.root(), name);
  if (!file) return out;
  const qint64 size = file->size();
  const qint64 start = std::max<qint64>(0, size - kLogTailBytes);
  QByteArray data = file->read(start, size - start);
  QList<QByteArray> all = data.split('\n');
  const QRegularExpression rootName(QRegularExpression::escape(Q(folder.root())) +
                                    QStringLiteral("(?=$|[\\s,;:'\")\\]])"));
  if (start > 0 && !all.isEmpty()) all.removeFirst();  // a cut line
  if (!all.isEmpty() && all.last().isEmpty()) all.removeLast();
  const qsizetype from = std::max<qsizetype>(0, all.size() - lines);
  for (qsizetype i = from; i < all.size(); ++i) {
    QByteArray line = all[i];
    if (line.endsWith('\r')) line.chop(1);
    out.append(RelativePaths(QString::fromUtf8(line), folder, rootName));
  }
  return out;
}

QByteArray MetricLabelValue(const std::string& s) {
  QByteArray out;
  for (char c : s) {
    if (c == '\\' || c == '"') out += '\\';
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out;
}

// The image files of the program folder a slot's graphic can name, as the
// properties dialog offers them: BMP and JPG, plain files (no links, no
// hidden files), sorted.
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
    {"footerSideMargin", "Grafik im Fussbereich, seitlicher Rand", "F-RaLR"},
    {"footerEdgeMargin", "Grafik im Fussbereich, Rand oben bzw. unten", "F-RaOU"},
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
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,3}$"));
    const QString text = v.toString();
    if (digits.match(text).hasMatch()) return text.toInt();
  }
  return -1;
}

const char* const kAlignments[] = {"linksbündig", "zentriert", "rechtsbündig"};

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
          {"tray", s.tray},
          {"trays", trays},
          {"alignments", alignments},
          {"graphics", graphics}};
}

// Stores bytes as folder/name, which must not exist yet: written to a
// hidden temporary beside it, synced, then linked under the name (which
// fails when the name has come meanwhile; nothing is replaced) and the
// temporary removed. 0 or the errno.
int StoreNewFile(const std::string& folder, const std::string& name, const QByteArray& bytes) {
  const std::string target = folder + "/" + name;
  const std::string temp = folder + "/.upload-" + RandomToken().left(12).toStdString();
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return errno;
  int error = 0;
  for (qint64 done = 0; done < bytes.size() && !error;) {
    const ssize_t n = ::write(fd, bytes.constData() + done, static_cast<std::size_t>(bytes.size() - done));
    if (n < 0 && errno != EINTR) error = errno;
    if (n > 0) done += n;
  }
  if (!error && ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && !error) error = errno;
  if (!error && ::link(temp.c_str(), target.c_str()) != 0) error = errno;
  ::unlink(temp.c_str());
  if (!error) {
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
      ::fsync(dir);
      ::close(dir);
    }
  }
  return error;
}

}  // namespace

WebServer::WebServer(PrintServer& server, WebSettings settings, QObject* parent)
    : QObject(parent), server_(server), settings_(std::move(settings)), previews_(new PreviewWorker(this)) {
  InitPageResources();
  if (!settings_.proxy.empty()) proxy_.setAddress(Q(settings_.proxy));
}

WebServer::~WebServer() {
  // The connections go first: their going stops the pictures being drawn
  // for them, which the worker then waits for.
  for (HttpConnection* c : findChildren<HttpConnection*>(Qt::FindDirectChildrenOnly)) delete c;
  delete previews_;
  previews_ = nullptr;
}

std::string WebServer::start() {
  auto logLine = [this](const std::string& line) {
    try {
      server_.log(line);
    } catch (...) {
      // The page starts or not whatever the log does.
    }
  };
  if (!settings_.active) return {};
  QHostAddress address;
  if (!address.setAddress(Q(settings_.address))) {
    logLine("Webseite nicht gestartet: Adresse " + settings_.address + " ungültig");
    return {};
  }
  if (!address.isLoopback() && settings_.passwordHash.empty()) {
    logLine("Webseite nicht gestartet: Adresse " + settings_.address +
            " nur mit Passwort (kor_dkx --web-passwort)");
    return {};
  }
  ConnectionLimits limits;
  limits.trustedProxy = proxy_;
  listener_ = new ConnectionGuard(limits, this);
  if (!listener_->listen(address, static_cast<quint16>(settings_.port))) {
    logLine("Webseite nicht gestartet: " + settings_.address + ":" + std::to_string(settings_.port) + " - " +
            listener_->errorString().toStdString());
    delete listener_;
    listener_ = nullptr;
    return {};
  }
  connect(listener_, &QTcpServer::newConnection, this, &WebServer::acceptConnections);
  QString host = address.protocol() == QAbstractSocket::IPv6Protocol ? "[" + address.toString() + "]"
                                                                       : address.toString();
  const std::string url = "http://" + host.toStdString() + ":" + std::to_string(listener_->serverPort()) + "/";
  logLine("Webseite: " + url);
  return url;
}

void WebServer::takeSettings(WebSettings next) {
  auto logLine = [this](const std::string& line) {
    try {
      server_.log(line);
    } catch (...) {
    }
  };
  if (next.active != settings_.active || next.address != settings_.address || next.port != settings_.port)
    logLine("Webseite: Aktiv, Adresse und Port werden erst nach einem Neustart wirksam");
  next.active = settings_.active;
  next.address = settings_.address;
  next.port = settings_.port;
  if (next.passwordHash != settings_.passwordHash) sessions_.clear();
  settings_ = std::move(next);
  if (listener_ && listener_->isListening() && settings_.passwordHash.empty() &&
      !listener_->serverAddress().isLoopback()) {
    listener_->close();
    logLine("Webseite beendet: Adresse " + settings_.address + " nur mit Passwort (kor_dkx --web-passwort)");
  }
}

void WebServer::acceptConnections() {
  while (QTcpSocket* socket = listener_->nextPendingConnection())
    new HttpConnection(
        socket, [this](HttpConnection* connection, const HttpRequest& request) { handle(connection, request); },
        this);
}

void WebServer::handle(HttpConnection* connection, const HttpRequest& request) {
  QPointer<HttpConnection> guarded(connection);
  Reply reply;
  try {
    reply = route(request);
  } catch (const std::exception& ex) {
    reply = Error(500, QStringLiteral("Fehler: ") + QString::fromUtf8(ex.what()));
  } catch (...) {
    reply = Error(500, QStringLiteral("Fehler"));
  }
  if (!reply.deferred && guarded) write(guarded, reply);
}

void WebServer::write(HttpConnection* connection, const Reply& reply) {
  if (!connection || !connection->waitingForAnswer()) return;
  const qint64 fileBytes = reply.file ? reply.file->size() : 0;
  QByteArray head = HttpConnection::StatusLine(reply.status);
  auto header = [&head](const QByteArray& name, const QByteArray& value) {
    head += name + ": " + HeaderSafe(value) + "\r\n";
  };
  header("Content-Type", reply.contentType);
  header("Content-Length", QByteArray::number(reply.body.size() + fileBytes));
  header("Cache-Control", "no-store");
  header("X-Content-Type-Options", "nosniff");
  header("X-Frame-Options", "DENY");
  header("Referrer-Policy", "no-referrer");
  header("Content-Security-Policy",
         "default-src 'self'; img-src 'self' data:; frame-ancestors 'none'; form-action 'self'");
  for (const auto& [key, value] : reply.headers) header(key, value);
  head += "\r\n";
  connection->answer(head, reply.body, reply.file, fileBytes);
}

bool WebServer::hostAccepted(const HttpRequest& request) const {
  // A browser sends the name it looked up. A page of another site whose name
  // it makes resolve to this computer (DNS rebinding) would otherwise read
  // the page as if it were its own: only names of this server are answered.
  const QByteArray host = Header(request, "Host");
  if (host.isEmpty()) return true;  // not a browser
  const QByteArray name = HostName(host);
  QHostAddress address;
  if (address.setAddress(QString::fromLatin1(name.startsWith('[') ? name.mid(1, name.size() - 2) : name)))
    return true;
  if (name == "localhost" || name == QHostInfo::localHostName().toLower().toLatin1()) return true;
  const std::string s = name.toStdString();
  return std::find(settings_.hostNames.begin(), settings_.hostNames.end(), s) != settings_.hostNames.end();
}

WebServer::Reply WebServer::route(const HttpRequest& request) {
  if (!hostAccepted(request)) return Error(421, QStringLiteral("Unbekannter Hostname"));
  const QByteArray path = request.url().path(QUrl::FullyEncoded).toUtf8();
  if (!path.startsWith('/')) return NotFound();
  QList<QByteArray> segments = path.mid(1).split('/');
  const auto method = request.method();
  const bool get = method == HttpRequest::Method::Get;
  const bool post = method == HttpRequest::Method::Post;
  // A route takes one method; any other is answered 405 with that one.
  auto only = [&](bool takesGet, auto&& handler) -> Reply {
    if (takesGet ? !get : !post) {
      Reply r = Error(405, QStringLiteral("Methode nicht erlaubt"));
      r.headers.append({QByteArray("Allow"), QByteArray(takesGet ? "GET" : "POST")});
      return r;
    }
    return handler();
  };
  constexpr bool kGet = true;
  constexpr bool kPost = false;

  if (segments.size() == 1 && (segments[0].isEmpty() || segments[0] == "index.html"))
    return only(kGet, [&] { return staticFile("index.html"); });
  if (segments.size() == 1 && (segments[0] == "app.js" || segments[0] == "style.css"))
    return only(kGet, [&] { return staticFile(segments[0]); });
  if (segments.size() == 1 && segments[0] == "metrics") return only(kGet, [&] { return metrics(); });
  if (segments.isEmpty() || segments[0] != "api") return NotFound();
  segments.removeFirst();
  if (segments.size() == 1 && segments[0] == "status") return only(kGet, [&] { return status(request); });
  if (segments.size() == 1 && segments[0] == "login") return only(kPost, [&] { return login(request); });
  if (segments.size() == 1 && segments[0] == "logout") return only(kPost, [&] { return logout(request); });
  if (segments.size() == 1 && segments[0] == "password")
    return only(kPost, [&] { return changePassword(request); });
  if (segments.size() == 1 && segments[0] == "graphics")
    return only(kPost, [&] { return uploadGraphic(request); });
  if (segments.size() == 1 && segments[0] == "logs") return only(kGet, [&] { return logs(request); });
  if (!segments.isEmpty() && segments[0] == "output") return only(kGet, [&] { return output(request, segments); });
  if (segments.size() == 3 && segments[0] == "slots") {
    const int n = SlotNumber(segments[1]);
    if (!n) return NotFound();
    if (segments[2] == "preview") return only(kGet, [&] { return preview(request, n); });
    if (segments[2] == "pause" || segments[2] == "printer" || segments[2] == "delete")
      return only(kPost, [&] { return slotAction(request, n, segments[2]); });
    if (segments[2] == "settings") {
      // Read with GET, changed with POST.
      if (get) return slotSettings(request, n);
      if (post) return slotAction(request, n, segments[2]);
      Reply r = Error(405, QStringLiteral("Methode nicht erlaubt"));
      r.headers.append({QByteArray("Allow"), QByteArray("GET, POST")});
      return r;
    }
  }
  return NotFound();
}

WebServer::Reply WebServer::staticFile(const QByteArray& name) {
  QFile file(QStringLiteral(":/page/") + QString::fromLatin1(name));
  if (!file.open(QIODevice::ReadOnly)) return NotFound();
  Reply r;
  r.body = file.readAll();
  if (name.endsWith(".html")) r.contentType = "text/html; charset=utf-8";
  if (name.endsWith(".js")) r.contentType = "text/javascript; charset=utf-8";
  if (name.endsWith(".css")) r.contentType = "text/css; charset=utf-8";
  return r;
}

WebServer::Session* WebServer::session(const HttpRequest& request) {
  const QByteArray cookies = Header(request, "Cookie");
  QByteArray token;
  for (QByteArray part : cookies.split(';')) {
    part = part.trimmed();
    const QByteArray prefix = QByteArray(kCookieName) + "=";
    if (part.startsWith(prefix)) token = part.mid(prefix.size());
  }
  if (token.isEmpty()) return nullptr;
  auto it = sessions_.find(token);
  if (it == sessions_.end()) return nullptr;
  const auto now = SteadyClock::now();
  if (now - it->second.lastUse > kSessionIdle ||
      now - it->second.created >= std::chrono::seconds(settings_.sessionSeconds)) {
    sessions_.erase(it);
    return nullptr;
  }
  it->second.lastUse = now;
  return &it->second;
}

bool WebServer::mayRead(const HttpRequest& request) {
  // Job contents are invoices: not for every account that reaches loopback.
  return !settings_.passwordHash.empty() && session(request) != nullptr;
}

bool WebServer::fromProxy(const HttpRequest& request) const {
  return !proxy_.isNull() && request.remoteAddress().isEqual(proxy_, QHostAddress::TolerantConversion);
}

QHostAddress WebServer::clientAddress(const HttpRequest& request) const {
  if (fromProxy(request)) {
    QByteArray forwarded = LastListItem(Header(request, "X-Forwarded-For"));
    if (forwarded.startsWith('[') && forwarded.contains(']')) forwarded = forwarded.mid(1, forwarded.indexOf(']') - 1);
    QHostAddress client;
    if (client.setAddress(QString::fromLatin1(forwarded))) return client;
  }
  return request.remoteAddress();
}

bool WebServer::overHttps(const HttpRequest& request) const {
  return fromProxy(request) && LastListItem(Header(request, "X-Forwarded-Proto")).toLower() == "https";
}

QByteArray WebServer::cookieAttributes(const HttpRequest& request) const {
  QByteArray attributes = "; Path=/; HttpOnly; SameSite=Strict";
  if (overHttps(request)) attributes += "; Secure";
  return attributes;
}

qint64 WebServer::loginWait(const QHostAddress& client, SteadyClock::time_point now) {
  using std::chrono::duration_cast;
  using std::chrono::seconds;
  qint64 wait = 0;
  if (auto it = loginFailures_.find(ConnectionGuard::clientKey(client));
      it != loginFailures_.end() && now < it->second.blockedUntil)
    wait = duration_cast<seconds>(it->second.blockedUntil - now).count() + 1;
  while (!recentFailures_.empty() && now - recentFailures_.front() >= kGlobalLoginWindow) recentFailures_.pop_front();
  if (recentFailures_.size() >= kGlobalLoginFailures && !client.isLoopback()) {
    const auto reopens = recentFailures_.front() + kGlobalLoginWindow;
    wait = std::max<qint64>(wait, duration_cast<seconds>(reopens - now).count() + 1);
  }
  return wait;
}

void WebServer::noteLoginFailure(const QHostAddress& client, SteadyClock::time_point now) {
  const QString key = ConnectionGuard::clientKey(client);
  if (!loginFailures_.count(key) && loginFailures_.size() >= kMaxLoginClients) {
    std::erase_if(loginFailures_, [now](const auto& e) {
      return now - e.second.last > kLoginFailureMemory && now >= e.second.blockedUntil;
    });
    if (loginFailures_.size() >= kMaxLoginClients)
      loginFailures_.erase(std::min_element(loginFailures_.begin(), loginFailures_.end(),
                                            [](const auto& a, const auto& b) { return a.second.last < b.second.last; }));
  }
  LoginFailures& f = loginFailures_[key];
  if (now - f.last > kLoginFailureMemory) f.count = 0;
  ++f.count;
  f.last = now;
  if (f.count >= kFreeLoginFailures) {
    const int seconds = std::min(kMaxLoginBlockSeconds, 1 << std::min(f.count - kFreeLoginFailures, 6));
    f.blockedUntil = now + std::chrono::seconds(seconds);
  }
  recentFailures_.push_back(now);
  while (recentFailures_.size() > kGlobalLoginFailures) recentFailures_.pop_front();
}

WebServer::Reply WebServer::checkChange(const HttpRequest& request, bool needSession, bool json) {
  // A browser names the page a request comes from; only this server's own
  // page may change anything (a reverse proxy for TLS keeps the host name).
  const QByteArray origin = Header(request, "Origin");
  const QByteArray host = Header(request, "Host");
  if (origin.isEmpty() || host.isEmpty() || (origin != "http://" + host && origin != "https://" + host))
    return Error(403, QStringLiteral("Anfrage von fremder Herkunft abgelehnt"));
  if (needSession) {
    if (settings_.passwordHash.empty())
      return Error(403, QStringLiteral("Kein Passwort gesetzt: Änderungen erst nach kor_dkx --web-passwort"));
    Session* s = session(request);
    if (!s) return Error(401, QStringLiteral("Anmeldung erforderlich"));
    const QByteArray token = Header(request, "X-CSRF-Token");
    if (token.isEmpty() || token != s->csrf) return Error(403, QStringLiteral("Sicherheitstoken fehlt oder ist falsch"));
  }
  if (!json) {
    if (Header(request, "Content-Type").split(';').first().trimmed().toLower() != "application/octet-stream")
      return Error(415, QStringLiteral("Content-Type application/octet-stream erwartet"));
  } else if (!IsJsonMediaType(Header(request, "Content-Type"))) {
    return Error(415, QStringLiteral("Content-Type application/json erwartet"));
  }
  return Reply{0, {}, {}, {}};
}

WebServer::Reply WebServer::status(const HttpRequest& request) {
  QJsonArray slotList;
  for (int n = 1; n <= 8; ++n) slotList.append(SlotJson(server_, n));
  QJsonObject o{{"caption", Q(server_.caption())},
                {"instance", Q(server_.instanceName())},
                {"passwordSet", !settings_.passwordHash.empty()},
                {"secondsSinceTick", SecondsSinceTick(server_)},
                {"slots", slotList}};
  Session* s = session(request);
  o.insert("loggedIn", s != nullptr);
  if (s) o.insert("csrf", QString::fromLatin1(s->csrf));
  return Json(200, o);
}

WebServer::Reply WebServer::login(const HttpRequest& request) {
  if (Reply refused = checkChange(request, false); refused.status) return refused;
  if (settings_.passwordHash.empty())
    return Error(403, QStringLiteral("Kein Passwort gesetzt (kor_dkx --web-passwort)"));
  const auto now = SteadyClock::now();
  const QHostAddress client = clientAddress(request);
  if (const qint64 wait = loginWait(client, now); wait > 0) return TooManyFailures(wait);
  const QJsonObject body = QJsonDocument::fromJson(request.body()).object();
  const std::string password = body.value("password").toString().toStdString();
  if (password.empty() || !VerifyPassword(password, settings_.passwordHash)) {
    noteLoginFailure(client, now);
    try {
      server_.log("Webseite: Anmeldung fehlgeschlagen von " + client.toString().toStdString());
    } catch (...) {
    }
    return Error(403, QStringLiteral("Anmeldung fehlgeschlagen"));
  }
  loginFailures_.erase(ConnectionGuard::clientKey(client));
  if (sessions_.size() >= static_cast<std::size_t>(kMaxSessions)) {
    auto oldest = std::min_element(sessions_.begin(), sessions_.end(), [](const auto& a, const auto& b) {
      return a.second.lastUse < b.second.lastUse;
    });
    sessions_.erase(oldest);
  }
  const QByteArray token = RandomToken();
  const QByteArray csrf = RandomToken();
  sessions_[token] = Session{csrf, now, now};
  audit("Webseite: Anmeldung von " + client.toString().toStdString());
  Reply r = Json(200, {{"csrf", QString::fromLatin1(csrf)}});
  r.headers.append({QByteArray("Set-Cookie"), QByteArray(kCookieName) + "=" + token + cookieAttributes(request)});
  return r;
}

WebServer::Reply WebServer::logout(const HttpRequest& request) {
  if (Reply refused = checkChange(request, true); refused.status) return refused;
  const Session* current = session(request);
  for (auto it = sessions_.begin(); it != sessions_.end(); ++it) {
    if (&it->second == current) {
      sessions_.erase(it);
      break;
    }
  }
  audit("Webseite: Abmeldung von " + clientAddress(request).toString().toStdString());
  Reply r = Json(200, {{"ok", true}});
  r.headers.append({QByteArray("Set-Cookie"), QByteArray(kCookieName) + "=" + cookieAttributes(request) + "; Max-Age=0"});
  return r;
}

WebServer::Reply WebServer::changePassword(const HttpRequest& request) {
  if (Reply refused = checkChange(request, true); refused.status) return refused;
  const auto now = SteadyClock::now();
  const QHostAddress client = clientAddress(request);
  // A wrong old password counts as a failed login: a stolen session cannot
  // guess it faster than a login could.
  if (const qint64 wait = loginWait(client, now); wait > 0) return TooManyFailures(wait);
  QJsonParseError parseError{};
  const QJsonDocument doc = QJsonDocument::fromJson(request.body(), &parseError);
  if (parseError.error != QJsonParseError::NoError || !doc.isObject())
    return Error(400, QStringLiteral("JSON-Objekt erwartet"));
  const QJsonObject body = doc.object();
  const std::string old = body.value("old").toString().toStdString();
  const std::string next = body.value("new").toString().toStdString();
  if (old.empty() || !VerifyPassword(old, settings_.passwordHash)) {
    noteLoginFailure(client, now);
    audit("Webseite: Passwortänderung abgelehnt (altes Passwort falsch) von " + client.toString().toStdString());
    return Error(403, QStringLiteral("Altes Passwort falsch, nichts geändert"));
  }
  if (next.empty() || next.find_first_of("\r\n") != std::string::npos)
    return Error(400, QStringLiteral("Neues Passwort fehlt oder enthält einen Zeilenumbruch, nichts geändert"));
  const std::string ini = server_.folder().config();
  try {
    StoreWebPassword(ini, server_.configSection(), next);
  } catch (const std::exception& ex) {
    return Error(500, QStringLiteral("Passwort nicht gespeichert: ") + QString::fromUtf8(ex.what()));
  }
  settings_.passwordHash = ReadWebSettings(ini, server_.configSection()).passwordHash;
  // The session that changed it goes on; every other one ends.
  const Session* current = session(request);
  std::erase_if(sessions_, [current](const auto& e) { return &e.second != current; });
  audit("Webseite: Passwort geändert von " + client.toString().toStdString());
  return Json(200, {{"ok", true}});
}

WebServer::Reply WebServer::slotAction(const HttpRequest& request, int n, const QByteArray& action) {
  if (Reply refused = checkChange(request, true); refused.status) return refused;
  QJsonParseError parseError{};
  const QJsonDocument doc = QJsonDocument::fromJson(request.body(), &parseError);
  if (parseError.error != QJsonParseError::NoError || !doc.isObject())
    return Error(400, QStringLiteral("JSON-Objekt erwartet"));
  const QJsonObject body = doc.object();
  if (actionRunning_) return Error(409, QStringLiteral("Eine andere Aktion läuft noch, bitte erneut versuchen"));
  if (action == "delete") {
    // The printing job cannot go; that is said at once instead of after the
    // wait that deleting it would begin.
    const Slot& s = server_.slot(n);
    const std::string job = body.value("job").toString().toStdString();
    if (!s.jobs.empty() && s.jobs.front() == job && (server_.printing() || s.state == SlotState::Printing))
      return Error(409, QStringLiteral("Löschen nicht möglich: Drucker druckt gerade"));
  }
  // Run outside any tick or print request (now, when none is under way) and
  // answered when done; never inside another action's wait.
  QPointer<HttpConnection> guarded(request.connection());
  // The call may wait in the server beyond this page's end.
  QPointer<WebServer> self(this);
  const QString client = clientAddress(request).toString();
  server_.runOutsideWork([this, self, guarded, n, action, body, client] {
    if (!self) return;
    Reply reply;
    if (actionRunning_) {
      reply = Error(409, QStringLiteral("Eine andere Aktion läuft noch, bitte erneut versuchen"));
    } else {
      actionRunning_ = true;
      try {
        reply = runSlotAction(n, action, body, client);
      } catch (const std::exception& ex) {
        reply = Error(500, QStringLiteral("Fehler: ") + QString::fromUtf8(ex.what()));
      } catch (...) {
        reply = Error(500, QStringLiteral("Fehler"));
      }
      actionRunning_ = false;
    }
    write(guarded, reply);
  });
  Reply r;
  r.deferred = true;
  return r;
}

WebServer::Reply WebServer::runSlotAction(int n, const QByteArray& action, const QJsonObject& body,
                                          const QString& client) {
  const Slot& s = server_.slot(n);
  const std::string by = " von " + client.toStdString();
  const std::string tag = " [ND" + server_.slotLabel(n) + "]";
  if (action == "pause") {
    if (!body.value("paused").isBool()) return Error(400, QStringLiteral("\"paused\" fehlt"));
    const bool paused = body.value("paused").toBool();
    const bool before = s.paused;
    server_.setPaused(n, paused);
    audit(std::string("Webseite: ") + (paused ? "Netzdrucker angehalten" : "Netzdrucker freigegeben") + by +
          " (vorher: " + (before ? "angehalten" : "freigegeben") + ")" + tag);
  } else if (action == "printer") {
    const std::string name = body.value("printer").toString().toStdString();
    if (std::find(s.printerChoices.begin(), s.printerChoices.end(), name) == s.printerChoices.end()) return NotFound();
    const std::string before = s.printer;
    if (name != s.printer) {
      const bool saved = server_.choosePrinter(n, name);
      audit("Webseite: Drucker gewählt" + by + ": " + name + " (vorher: " + before + ")" + tag);
      if (!saved)
        return Error(500, QStringLiteral("Drucker gewählt, aber Einstellung nicht gespeichert (siehe KOR_DKX.LOG)"));
    }
  } else if (action == "settings") {
    return applySettings(n, body, client);
  } else {
    const std::string job = body.value("job").toString().toStdString();
    auto it = std::find(s.jobs.begin(), s.jobs.end(), job);
    if (job.empty() || it == s.jobs.end()) return NotFound();
    if (it == s.jobs.begin() && (server_.printing() || s.state == SlotState::Printing))
      return Error(409, QStringLiteral("Löschen nicht möglich: Drucker druckt gerade"));
    server_.deleteJob(n, static_cast<int>(it - s.jobs.begin()));
    if (std::find(s.jobs.begin(), s.jobs.end(), job) != s.jobs.end())
      return Error(409, QStringLiteral("Löschen nicht möglich: Drucker druckt gerade"));
    audit("Webseite: DruJob gelöscht" + by + ": " + job + tag);
  }
  return Json(200, {{"ok", true}, {"slot", SlotJson(server_, n)}});
}

WebServer::Reply WebServer::slotSettings(const HttpRequest& request, int n) {
  if (!mayRead(request)) return Error(401, QStringLiteral("Anmeldung erforderlich"));
  return Json(200, SettingsJson(server_, n));
}

WebServer::Reply WebServer::applySettings(int n, const QJsonObject& body, const QString& client) {
  const Slot& slot = server_.slot(n);
  const SlotSettings before = slot.settings;
  SlotSettings next = before;
  int tray = slot.tray;
  auto refuse = [](const QString& text) { return Error(400, text); };

  if (body.contains("dosMode")) {
    if (!body.value("dosMode").isBool()) return refuse(QStringLiteral("DOS-Modus: ja oder nein erwartet"));
    next.dosMode = body.value("dosMode").toBool();
    // As in the dialog: the switch is open to port printers only; one that
    // is on already may stay on.
    if (next.dosMode && !before.dosMode && !server_.dosModePossible(n))
      return refuse(QStringLiteral("DOS-Modus nur für Drucker an einem LPT-Port möglich"));
  }
  const QStringList graphics = GraphicFiles(server_.folder());
  const std::pair<const char*, std::string SlotSettings::*> names[] = {{"headerName", &SlotSettings::headerName},
                                                                       {"footerName", &SlotSettings::footerName}};
  for (const auto& [key, member] : names) {
    if (!body.contains(key)) continue;
    const QString where = QString::fromLatin1(key) == QLatin1String("headerName")
                              ? QStringLiteral("Grafik im Kopfbereich")
                              : QStringLiteral("Grafik im Fussbereich");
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
  if (body.contains("tray")) {
    const QJsonValue v = body.value("tray");
    const int count = static_cast<int>(SlotTrays(server_, n).size());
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
  note("P-Fach", std::to_string(slot.tray), std::to_string(tray));

  const bool saved = server_.updateSlotSettings(n, next, tray);
  audit("Webseite: Eigenschaften geändert von " + client.toStdString() + " [ND" + server_.slotLabel(n) + "]:" +
        (changes.empty() ? std::string(" unverändert") : changes));
  if (!saved)
    return Error(500, QStringLiteral("Eigenschaften übernommen, aber nicht gespeichert (siehe KOR_DKX.LOG)"));
  return Json(200, {{"ok", true}, {"settings", SettingsJson(server_, n)}});
}

void WebServer::audit(const std::string& line) {
  try {
    server_.log(line);
  } catch (...) {
    // The change is made; a log that cannot be written says so itself.
  }
}

WebServer::Reply WebServer::uploadGraphic(const HttpRequest& request) {
  if (Reply refused = checkChange(request, true, false); refused.status) return refused;
  const QString name = request.query().queryItemValue("name", QUrl::FullyDecoded);
  if (name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')))
    return Error(400, QStringLiteral("Grafik: nur ein Dateiname, ohne Pfad"));
  static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9][A-Za-z0-9_.-]{0,59}\\.(bmp|jpg)$"),
                                        QRegularExpression::CaseInsensitiveOption);
  if (!plain.match(name).hasMatch())
    return Error(400, QStringLiteral("Grafik: Dateiname aus Buchstaben, Ziffern, Punkt, Strich, endend auf .bmp "
                                     "oder .jpg erwartet"));
  const QByteArray& bytes = request.body();
  if (bytes.isEmpty()) return Error(400, QStringLiteral("Grafik: die Datei ist leer"));
  if (bytes.size() > HttpConnection::kMaxUploadBytes)
    return Error(413, QStringLiteral("Grafik: höchstens 2 MiB"));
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
    return Error(400, bmp ? QStringLiteral("Grafik: keine lesbare BMP-Datei")
                          : QStringLiteral("Grafik: keine lesbare JPG-Datei"));
  const std::string folder = server_.folder().root();
  const std::string file = name.toStdString();
  struct stat existing {};
  if (::lstat((folder + "/" + file).c_str(), &existing) == 0 || errno != ENOENT)
    return Error(409, QStringLiteral("Grafik: eine Datei \"") + name +
                          QStringLiteral("\" gibt es schon im Programmordner"));
  if (const int error = StoreNewFile(folder, file, bytes)) {
    if (error == EEXIST)
      return Error(409, QStringLiteral("Grafik: eine Datei \"") + name +
                            QStringLiteral("\" gibt es schon im Programmordner"));
    return Error(500, QStringLiteral("Grafik nicht gespeichert: ") + QString::fromLocal8Bit(std::strerror(error)));
  }
  audit("Webseite: Grafik hochgeladen von " + clientAddress(request).toString().toStdString() + ": " + file + " (" +
        std::to_string(bytes.size()) + " Bytes)");
  QJsonArray graphics;
  for (const QString& g : GraphicFiles(server_.folder())) graphics.append(g);
  return Json(200, {{"ok", true}, {"name", name}, {"graphics", graphics}});
}

WebServer::Reply WebServer::preview(const HttpRequest& request, int n) {
  if (!mayRead(request)) return Error(401, QStringLiteral("Anmeldung erforderlich"));
  const std::string job = request.query().queryItemValue("job", QUrl::FullyDecoded).toStdString();
  const auto& jobs = server_.slot(n).jobs;
  if (job.empty() || std::find(jobs.begin(), jobs.end(), job) == jobs.end()) return NotFound();
  HttpConnection* connection = request.connection();
  if (!connection) return Error(500, QStringLiteral("Fehler"));
  // The job is opened now, in its folder: the picture shows the file that
  // was listed, or none. A job gone from disk changes nothing but this answer.
  PreviewWorker::Job work{server_.folder(), server_.slot(n).settings, n, job,
                          OpenedFile::Open(server_.folder().jobs(), job)};
  if (!work.file) return Error(422, QStringLiteral("DruJob nicht lesbar"));
  // One picture at a time per session (per client address without a login).
  const Session* s = session(request);
  const QByteArray key = s ? "s:" + s->csrf : "a:" + request.remoteAddress().toString().toLatin1();
  QPointer<HttpConnection> guarded(connection);
  const auto started = previews_->start(key, std::move(work), connection, [this, guarded](const QByteArray& png) {
    if (png.isEmpty()) return write(guarded, Error(422, QStringLiteral("DruJob nicht lesbar")));
    Reply r;
    r.body = png;
    r.contentType = "image/png";
    write(guarded, r);
  });
  if (started == PreviewWorker::Start::Started) {
    Reply r;
    r.deferred = true;
    return r;
  }
  Reply busy = started == PreviewWorker::Start::KeyBusy
                   ? Error(429, QStringLiteral("Eine Vorschau wird schon gezeichnet, bitte warten"))
                   : Error(503, QStringLiteral("Zu viele Vorschauen gleichzeitig, bitte später erneut versuchen"));
  busy.headers.append({QByteArray("Retry-After"), QByteArray("1")});
  return busy;
}

WebServer::Reply WebServer::output(const HttpRequest& request, const QList<QByteArray>& segments) {
  if (!mayRead(request)) return Error(401, QStringLiteral("Anmeldung erforderlich"));
  const QString base = Q(server_.folder().root());
  static const QByteArray kFolders[] = {"PDFs", "MailSend"};
  if (segments.size() == 1) {
    QJsonObject o;
    for (const QByteArray& folder : kFolders) {
      QJsonArray files;
      const auto list = ListPdfs(base + "/" + QString::fromLatin1(folder));
      for (std::size_t i = 0; i < list.size() && i < kMaxListedOutputs; ++i)
        files.append(QJsonObject{{"name", list[i].name},
                                 {"size", list[i].size},
                                 {"modified", list[i].modified.toString(Qt::ISODate)}});
      o.insert(QString::fromLatin1(folder), files);
    }
    return Json(200, o);
  }
  if (segments.size() != 3 || std::find(std::begin(kFolders), std::end(kFolders), segments[1]) == std::end(kFolders))
    return NotFound();
  const QByteArray name = PlainSegment(segments[2]);
  if (name.isEmpty()) return NotFound();
  // Only a name of the listing is served; the request never becomes a path.
  const QString folder = base + "/" + QString::fromLatin1(segments[1]);
  const auto list = ListPdfs(folder);
  auto it = std::find_if(list.begin(), list.end(),
                         [&](const OutputFileEntry& e) { return e.name.toUtf8() == name; });
  if (it == list.end()) return NotFound();
  // Opened in the folder it was listed in, never through a link; what is
  // sent is read from this descriptor only.
  Reply r;
  r.file = OpenedFile::Open(folder.toStdString(), it->name.toStdString());
  if (!r.file) return NotFound();
  r.contentType = "application/pdf";
  r.headers.append({QByteArray("Content-Disposition"), AttachmentDisposition(it->name)});
  return r;
}

WebServer::Reply WebServer::logs(const HttpRequest& request) {
  if (!mayRead(request)) return Error(401, QStringLiteral("Anmeldung erforderlich"));
  bool ok = false;
  int lines = request.query().queryItemValue("lines").toInt(&ok);
  if (!ok || lines < 1) lines = kDefaultLogLines;
  lines = std::min(lines, kMaxLogLines);
  const ProgramFolder& folder = server_.folder();
  return Json(200, {{ProgramFolder::kMainLogName, LogTail(folder, ProgramFolder::kMainLogName, lines)},
                    {ProgramFolder::kJobLogName, LogTail(folder, ProgramFolder::kJobLogName, lines)}});
}

WebServer::Reply WebServer::metrics() {
  QByteArray m;
  auto family = [&m](const char* name, const char* type, const char* help) {
    m += QByteArray("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
  };
  auto slot = [this](int n) { return QByteArray("slot=\"") + MetricLabelValue(server_.slotLabel(n)) + "\""; };

  family("drukkomat_jobs_waiting", "gauge", "Jobs listed in the slot's job list.");
  for (int n = 1; n <= 8; ++n)
    m += "drukkomat_jobs_waiting{" + slot(n) + "} " + QByteArray::number(server_.slot(n).jobs.size()) + "\n";

  family("drukkomat_jobs_without_printer", "gauge", "Job files waiting for a slot that has no usable printer.");
  for (int n = 1; n <= 8; ++n)
    m += "drukkomat_jobs_without_printer{" + slot(n) + "} " + QByteArray::number(server_.slot(n).jobsWithoutPrinter) +
         "\n";

  family("drukkomat_jobs_output_total", "counter", "Jobs output since the start, by slot and output path.");
  for (int n = 1; n <= 8; ++n) {
    const SlotCounters& c = server_.slot(n).counters;
    const std::pair<const char*, std::uint64_t> paths[] = {
        {"printer", c.printer}, {"pdf", c.pdf}, {"mail", c.mail}, {"port", c.port}};
    for (const auto& [path, count] : paths)
      m += "drukkomat_jobs_output_total{" + slot(n) + ",path=\"" + path + "\"} " + QByteArray::number(count) + "\n";
  }

  family("drukkomat_errors_total", "counter", "Print requests that left their job for another try.");
  for (int n = 1; n <= 8; ++n)
    m += "drukkomat_errors_total{" + slot(n) + "} " + QByteArray::number(server_.slot(n).counters.errors) + "\n";

  family("drukkomat_slot_state", "gauge", "1 for the slot's current state, 0 for the others.");
  for (int n = 1; n <= 8; ++n)
    for (SlotState st : kStates)
      m += "drukkomat_slot_state{" + slot(n) + ",state=\"" + StateName(st).toLatin1() + "\"} " +
           (server_.slot(n).state == st ? "1" : "0") + "\n";

  family("drukkomat_slot_paused", "gauge", "1 while the slot is paused.");
  for (int n = 1; n <= 8; ++n)
    m += "drukkomat_slot_paused{" + slot(n) + "} " + (server_.slot(n).paused ? "1" : "0") + "\n";

  family("drukkomat_seconds_since_last_tick", "gauge", "Seconds since the scheduler last ran (-1 before its first run).");
  m += "drukkomat_seconds_since_last_tick " + QByteArray::number(SecondsSinceTick(server_), 'f', 3) + "\n";

  Reply r;
  r.contentType = "text/plain; version=0.0.4; charset=utf-8";
  r.body = m;
  return r;
}

}  // namespace dkx::web
