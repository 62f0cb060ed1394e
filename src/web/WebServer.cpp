/*
 * Answers the web page's requests on the event loop: route() checks the host name, picks a handler
 * by path and method, and write() sends the reply it returns. Slow work (password hashes, uploads,
 * listings, previews) goes to worker queues; its handler returns a deferred reply, and a closure
 * run later writes the real one if the connection is still there. Changes pass checkChange()
 * first, and slot changes then run one at a time through the print server. Sessions, failed logins
 * and the clients with a hash under way are kept in memory, so a restart forgets them.
 */
#include "web/WebServer.h"

#include <algorithm>
#include <exception>
#include <string>

#include <QFile>
#include <QHostAddress>
#include <QHostInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>
#include <QUrlQuery>

#include "server/PrintServer.h"
#include "web/HeaderValues.h"
#include "web/HttpConnection.h"
#include "web/OffLoopQueue.h"
#include "web/OpenedFile.h"
#include "web/Overview.h"
#include "web/PageFiles.h"
#include "web/PreviewWorker.h"
#include "web/RandomToken.h"
#include "web/SlotSettingsForm.h"

// The page's files are compiled into this library; a static library's
// resources are registered by hand.
static void InitPageResources() { Q_INIT_RESOURCE(page); }

namespace dkx::web {

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr const char* kCookieName = "dkx_sitzung";
// The route of a graphic's upload, the one request with a large body.
constexpr const char* kUploadPath = "/api/graphics";
// At this many sessions a new login pushes out the one unused for longest, so the table stays
// bounded and a login is never refused for lack of room.
constexpr int kMaxSessions = 64;
// Counted from the last use, so it slides along while the page is in use. The limit from the
// settings, sessionSeconds, counts from the login and does not slide; whichever is reached first
// ends the session.
constexpr auto kSessionIdle = std::chrono::hours(2);
// Failed logins are counted per client address: after the free ones, that
// address waits 1, 2, 4 ... up to 60 seconds before its next attempt is
// checked. A count is forgotten a quarter of an hour after its last failure.
constexpr int kFreeLoginFailures = 3;
constexpr int kMaxLoginBlockSeconds = 60;
constexpr auto kLoginFailureMemory = std::chrono::minutes(15);
// Bounds the memory the failure counts can take. noteLoginFailure() makes room when a new client
// would exceed it.
constexpr std::size_t kMaxLoginClients = 4096;
// Beyond this many failures of all clients within a minute (many addresses
// guessing together), logins are refused until the minute is over, except
// from loopback: the console of the server always gets in with the right
// password (still slowed down per address).
constexpr std::size_t kGlobalLoginFailures = 30;
// The window slides: loginWait() drops failures once they are this old, so logins reopen when the
// oldest of the counted failures leaves it.
constexpr auto kGlobalLoginWindow = std::chrono::seconds(60);
constexpr int kMaxListedOutputs = 50;  // a page of the listing
// A password check costs about 0.1 s of a CPU: one thread does them, and
// beyond a few waiting a login is answered 429 at once.
constexpr int kHashThreads = 1;
constexpr int kMaxWaitingHashes = 8;
// Uploads are decoded and stored one at a time, in the order they came, so
// two never race for one name; a few more may wait.
constexpr int kUploadThreads = 1;
constexpr int kMaxUploadsInHand = 4;
constexpr int kListingThreads = 2;
constexpr int kMaxWaitingListings = 16;
constexpr int kDefaultLogLines = 100;
constexpr int kMaxLogLines = 1000;

QString Q(const std::string& s) { return QString::fromStdString(s); }

// The value of the first header of that name, in any letter case. A missing header and an empty
// one both give an empty value, so callers cannot tell them apart.
QByteArray Header(const HttpRequest& request, const QByteArray& name) {
  for (const auto& [key, value] : request.headers())
    if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
  return {};
}

// The last element of a list header ("a, b, c"): the one the nearest proxy
// added.
QByteArray LastListItem(const QByteArray& value) {
  // With "a, b, c" the last comma is at 4, and the rest " c" is trimmed to "c". A value without a
  // comma is taken whole.
  const qsizetype comma = value.lastIndexOf(',');
  return (comma >= 0 ? value.mid(comma + 1) : value).trimmed();
}

// "application/json", optionally with parameters ("; charset=utf-8"); a
// charset other than UTF-8 is not JSON as this server reads it.
bool IsJsonMediaType(const QByteArray& value) {
  const QList<QByteArray> parts = value.split(';');
  if (parts.first().trimmed().toLower() != "application/json") return false;
  // Each parameter must be name=value with both sides filled, so "application/json;" is refused
  // for its empty last part. 'charset="UTF-8"' passes: it is lower-cased, its quotes are taken
  // off, and "utf-8" remains. Parameters other than charset are accepted with any value.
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

// Sets only the status and the body. The content type stays at Reply's default, and a caller may
// still append headers to the result.
WebServer::Reply Json(int status, const QJsonObject& object) {
  WebServer::Reply r;
  r.status = status;
  r.body = QJsonDocument(object).toJson(QJsonDocument::Compact);
  return r;
}

WebServer::Reply Error(int status, const QString& text) { return Json(status, {{"error", text}}); }

// The answer to a login (or password change) while its client must wait.
WebServer::Reply TooManyFailures(qint64 waitSeconds) {
  // The wait is given twice: in the JSON for the page's script and as Retry-After for plain HTTP
  // clients.
  WebServer::Reply r =
      Json(429, {{"error", QStringLiteral("Zu viele Fehlversuche, bitte warten")}, {"retryAfter", waitSeconds}});
  r.headers.append({QByteArray("Retry-After"), QByteArray::number(waitSeconds)});
  return r;
}

WebServer::Reply NotFound() { return Error(404, QStringLiteral("Nicht gefunden")); }

// The segment of a path, percent-decoded; empty when it could name anything
// but a plain file name (separators, NUL, dot segments).
QByteArray PlainSegment(const QByteArray& encoded) {
  // Decoded before it is checked, so an encoded separator is seen as well: "a%2Fb" becomes "a/b"
  // and gives an empty result, as "%2e%2e" does.
  const QByteArray s = QByteArray::fromPercentEncoding(encoded);
  if (s.isEmpty() || s == "." || s == ".." || s.contains('/') || s.contains('\\') || s.contains('\0')) return {};
  return s;
}

// The host name of a Host header ("name:port", "[v6]:port"), lower case.
QByteArray HostName(const QByteArray& host) {
  QByteArray name = host.trimmed().toLower();
  // A v6 address has colons of its own, so it is cut after its bracket: "[v6]:8080" gives "[v6]".
  // Without a closing bracket indexOf() is -1, and the name comes out empty.
  if (name.startsWith('[')) return name.left(name.indexOf(']') + 1);
  const qsizetype colon = name.lastIndexOf(':');
  return colon >= 0 ? name.left(colon) : name;
}

// A number of a query given as digits only, nothing before or after (no
// sign, blank or line end); -1 otherwise.
int WholeNumber(const QString& text) {
  // Nine digits are at most 999999999, which fits an int, so toInt() cannot overflow here.
  if (text.isEmpty() || text.size() > 9) return -1;
  for (const QChar c : text)
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) return -1;
  return text.toInt();
}

int SlotNumber(const QByteArray& segment) {
  bool ok = false;
  const int n = segment.toInt(&ok);
  // The length of one refuses other spellings of the same number, such as "03" or "+3". 0 stands
  // for no slot, which route() answers with 404.
  return ok && n >= 1 && n <= 8 && segment.size() == 1 ? n : 0;
}

}  // namespace

// The workers are children of this object, but the destructor deletes them itself, in an order
// that matters. Nothing listens yet; start() opens the port.
WebServer::WebServer(PrintServer& server, WebSettings settings, QObject* parent)
    : QObject(parent),
      server_(server),
      settings_(std::move(settings)),
      previews_(new PreviewWorker(this)),
      uploads_(new OffLoopQueue(kUploadThreads, kMaxUploadsInHand, this)),
      hashes_(new OffLoopQueue(kHashThreads, kMaxWaitingHashes, this)),
      listings_(new OffLoopQueue(kListingThreads, kMaxWaitingListings, this)),
      pdfListings_(std::make_shared<PdfListings>()) {
  InitPageResources();
  // Without a proxy setting proxy_ stays null. fromProxy() is then false, and the X-Forwarded
  // headers are ignored.
  if (!settings_.proxy.empty()) proxy_.setAddress(Q(settings_.proxy));
}

WebServer::~WebServer() {
  // The connections go first: their going stops the pictures being drawn
  // for them, which the worker then waits for.
  for (HttpConnection* c : findChildren<HttpConnection*>(Qt::FindDirectChildrenOnly)) delete c;
  // Left to QObject, the workers would be deleted only after this class's members, such as
  // sessions_ and hashing_, were already destroyed. Closures that finish late use those members.
  delete previews_;
  previews_ = nullptr;
  // An upload under way is finished first; its answer goes nowhere.
  delete uploads_;
  uploads_ = nullptr;
  delete hashes_;
  hashes_ = nullptr;
  delete listings_;
  listings_ = nullptr;
}

// Returns the page's URL, or an empty string when it is switched off or cannot be started. A
// failure is only logged and never thrown, so printing goes on without the page.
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
  // Without a password the page opens on loopback only. There it shows the overview, while job
  // contents and changes stay closed (mayRead(), checkChange()).
  if (!address.isLoopback() && settings_.passwordHash.empty()) {
    logLine("Webseite nicht gestartet: Adresse " + settings_.address +
            " nur mit Passwort (kor_dkx --web-passwort)");
    return {};
  }
  ConnectionLimits limits;
  // The connection guard gets the same proxy address that fromProxy() compares with, so both agree
  // on who the proxy is. It is set before listen(), ahead of the first connection.
  limits.trustedProxy = proxy_;
  listener_ = new ConnectionGuard(limits, this);
  if (!listener_->listen(address, static_cast<quint16>(settings_.port))) {
    logLine("Webseite nicht gestartet: " + settings_.address + ":" + std::to_string(settings_.port) + " - " +
            listener_->errorString().toStdString());
    // Back to null, since takeSettings() takes a listener that is set as one that may be
    // listening.
    delete listener_;
    listener_ = nullptr;
    return {};
  }
  connect(listener_, &QTcpServer::newConnection, this, &WebServer::acceptConnections);
  // In a URL a v6 address needs brackets, or its colons would run into the port.
  QString host = address.protocol() == QAbstractSocket::IPv6Protocol ? "[" + address.toString() + "]"
                                                                       : address.toString();
  // The port is asked of the listener and not of the settings: for port 0 the system picks a free
  // one, and only the listener knows which.
  const std::string url = "http://" + host.toStdString() + ":" + std::to_string(listener_->serverPort()) + "/";
  logLine("Webseite: " + url);
  return url;
}

// Takes changed settings while the page runs. The password, host names and session length count
// from the next request on; what the listener was opened with waits for a restart.
void WebServer::takeSettings(WebSettings next) {
  auto logLine = [this](const std::string& line) {
    try {
      server_.log(line);
    } catch (...) {
    }
  };
  if (next.active != settings_.active || next.address != settings_.address || next.port != settings_.port)
    logLine("Webseite: Aktiv, Adresse und Port werden erst nach einem Neustart wirksam");
  // The old values are kept on purpose: settings_ goes on describing the port that is really open,
  // and the comparison above reports the difference again at each later call until the restart.
  next.active = settings_.active;
  next.address = settings_.address;
  next.port = settings_.port;
  // Sessions opened with the old password must not outlive it. An unchanged hash leaves them
  // alone, so saving other settings logs nobody out.
  if (next.passwordHash != settings_.passwordHash) sessions_.clear();
  settings_ = std::move(next);
  // The rule of start(), applied again: a page reachable from other computers must not stay open
  // once its password is removed. The address is the one really listened on, not the text in the
  // settings.
  if (listener_ && listener_->isListening() && settings_.passwordHash.empty() &&
      !listener_->serverAddress().isLoopback()) {
    listener_->close();
    logLine("Webseite beendet: Adresse " + settings_.address + " nur mit Passwort (kor_dkx --web-passwort)");
  }
}

void WebServer::acceptConnections() {
  // One signal may stand for several waiting connections, so they are taken until none is left;
  // otherwise one could lie there until the next client comes.
  while (QTcpSocket* socket = listener_->nextPendingConnection()) {
    auto* connection = new HttpConnection(
        socket, [this](HttpConnection* connection, const HttpRequest& request) { handle(connection, request); },
        this);
    // Asked with the request's head alone, so a large upload of someone who is not logged in need
    // not be kept in memory before it is refused.
    connection->setUpload(kUploadPath, [this](const HttpRequest& head) { return keepsUploadBody(head); });
  }
}

// Runs one request on the loop. An exception from a handler becomes a 500 answer here instead of
// leaving the event loop and ending the print server with it.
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
  // A deferred reply is empty: its handler has left a closure behind that calls write() later.
  // Writing here as well would answer the request twice.
  if (!reply.deferred && guarded) write(guarded, reply);
}

void WebServer::write(HttpConnection* connection, const Reply& reply) {
  // Late answers arrive here too. The connection may have gone, which makes the callers' QPointer
  // null, or may no longer wait for an answer; the reply is then dropped.
  if (!connection || !connection->waitingForAnswer()) return;
  const qint64 fileBytes = reply.file ? reply.file->size() : 0;
  QByteArray head = HttpConnection::StatusLine(reply.status);
  auto header = [&head](const QByteArray& name, const QByteArray& value) {
    // The value goes through HeaderSafe() because some are made from request data, such as a file
    // name in Content-Disposition; a line end in it would start a header of its own.
    head += name + ": " + HeaderSafe(value) + "\r\n";
  };
  header("Content-Type", reply.contentType);
  // A reply carries a body, an open file or both, and the length covers their sum. For a HEAD it
  // is the length the GET would have.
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
  // An address typed as a number is accepted whatever it is: rebinding needs a name to resolve,
  // and a numeric host has none. The brackets of a v6 address come off first, as QHostAddress does
  // not take them.
  if (address.setAddress(QString::fromLatin1(name.startsWith('[') ? name.mid(1, name.size() - 2) : name)))
    return true;
  if (name == "localhost" || name == QHostInfo::localHostName().toLower().toLatin1()) return true;
  const std::string s = name.toStdString();
  // The host names are compared exactly with the lower-cased name and without a port, so an entry
  // with capitals or with ":8080" would never match.
  return std::find(settings_.hostNames.begin(), settings_.hostNames.end(), s) != settings_.hostNames.end();
}

// Picks the handler by path and method. The host name is checked before anything else, for the
// static files and metrics too. Logins are not checked here: each handler that needs one asks
// mayRead() or checkChange() itself, and a new route has to do the same.
WebServer::Reply WebServer::route(const HttpRequest& request) {
  if (!hostAccepted(request)) return Error(421, QStringLiteral("Unbekannter Hostname"));
  // Kept encoded while it is split, so "%2F" in a file name stays inside its segment and cannot
  // add another. PlainSegment() decodes the file name afterwards.
  const QByteArray path = request.url().path(QUrl::FullyEncoded).toUtf8();
  if (!path.startsWith('/')) return NotFound();
  // The leading slash is cut first: "/api/slots/3/pause" gives "api", "slots", "3", "pause", and
  // "/" gives one empty segment, the start page.
  QList<QByteArray> segments = path.mid(1).split('/');
  const auto method = request.method();
  // A HEAD is answered as its GET, without the body (the connection sends
  // the head only).
  const bool get = method == HttpRequest::Method::Get || method == HttpRequest::Method::Head;
  const bool post = method == HttpRequest::Method::Post;
  // A route takes one method (a GET route HEAD too); any other is answered
  // 405 with those it takes.
  auto only = [&](bool takesGet, auto&& handler) -> Reply {
    // The path is known at this point, so a wrong method is answered 405 with the allowed ones,
    // while an unknown path falls through to 404.
    if (takesGet ? !get : !post) {
      Reply r = Error(405, QStringLiteral("Methode nicht erlaubt"));
      r.headers.append({QByteArray("Allow"), QByteArray(takesGet ? "GET, HEAD" : "POST")});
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
  // From here on positions count without "api": for a slot route, segments[1] is the slot number
  // and segments[2] the action.
  segments.removeFirst();
  if (segments.size() == 1 && segments[0] == "status") return only(kGet, [&] { return status(request); });
  if (segments.size() == 1 && segments[0] == "login") return only(kPost, [&] { return login(request); });
  if (segments.size() == 1 && segments[0] == "logout") return only(kPost, [&] { return logout(request); });
  if (segments.size() == 1 && segments[0] == "password")
    return only(kPost, [&] { return changePassword(request); });
  if (segments.size() == 1 && segments[0] == "graphics")
    return only(kPost, [&] { return uploadGraphic(request); });
  if (segments.size() == 2 && segments[0] == "graphics" && segments[1] == "delete")
    return only(kPost, [&] { return deleteGraphic(request); });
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
      r.headers.append({QByteArray("Allow"), QByteArray("GET, HEAD, POST")});
      return r;
    }
  }
  return NotFound();
}

// Serves from the resources compiled in, not from disk. route() passes only three fixed names, so
// no text of the request's own choosing is looked up.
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
  return sessionOfCookie(Header(request, "Cookie"));
}

// Finds the session of a Cookie header and marks it as used. The result points into sessions_ and
// holds only until that entry is erased, so work that ends later keeps the cookie text or the
// token instead of the pointer.
WebServer::Session* WebServer::sessionOfCookie(const QByteArray& cookies) {
  QByteArray token;
  for (QByteArray part : cookies.split(';')) {
    part = part.trimmed();
    const QByteArray prefix = QByteArray(kCookieName) + "=";
    // Should the cookie come twice, the last one counts.
    if (part.startsWith(prefix)) token = part.mid(prefix.size());
  }
  if (token.isEmpty()) return nullptr;
  auto it = sessions_.find(token);
  if (it == sessions_.end()) return nullptr;
  const auto now = SteadyClock::now();
  // There is no timer for sessions: an expired one is removed when its cookie is next seen, or
  // when finishLogin() needs its place. With sessionSeconds at 3600, a session ends an hour after
  // the login however busy it was.
  if (now - it->second.lastUse > kSessionIdle ||
      now - it->second.created >= std::chrono::seconds(settings_.sessionSeconds)) {
    sessions_.erase(it);
    return nullptr;
  }
  // Any lookup counts as use, the one in status() included, so a page that keeps asking for the
  // status keeps its session from idling out.
  it->second.lastUse = now;
  return &it->second;
}

bool WebServer::mayRead(const HttpRequest& request) {
  // Job contents are invoices: not for every account that reaches loopback.
  return !settings_.passwordHash.empty() && session(request) != nullptr;
}

bool WebServer::fromProxy(const HttpRequest& request) const {
  // The tolerant comparison also matches a v4 proxy that appears in its v6-mapped form, as it does
  // on a socket listening for both.
  return !proxy_.isNull() && request.remoteAddress().isEqual(proxy_, QHostAddress::TolerantConversion);
}

// The address that login failures are counted and logged under. Behind the proxy all connections
// share one address, and a single guesser would lock out everybody, so the forwarded one is used
// there.
QHostAddress WebServer::clientAddress(const HttpRequest& request) const {
  if (fromProxy(request)) {
    // Only the last item was added by the proxy itself; those before it come from the client,
    // which could write a new one for each attempt and escape its count.
    QByteArray forwarded = LastListItem(Header(request, "X-Forwarded-For"));
    if (forwarded.startsWith('[') && forwarded.contains(']')) forwarded = forwarded.mid(1, forwarded.indexOf(']') - 1);
    QHostAddress client;
    // If the header is missing or not an address, the proxy's own address is used, so such clients
    // share one failure count.
    if (client.setAddress(QString::fromLatin1(forwarded))) return client;
  }
  return request.remoteAddress();
}

bool WebServer::overHttps(const HttpRequest& request) const {
  // This server speaks plain HTTP itself, so only the proxy can vouch for HTTPS. The same header
  // from another client is ignored.
  return fromProxy(request) && LastListItem(Header(request, "X-Forwarded-Proto")).toLower() == "https";
}

QByteArray WebServer::cookieAttributes(const HttpRequest& request) const {
  // Shared by login and logout: a browser replaces or deletes a cookie only under the same name
  // and path. HttpOnly keeps it from scripts, and Strict from requests that other sites start.
  QByteArray attributes = "; Path=/; HttpOnly; SameSite=Strict";
  // Only over HTTPS: a browser does not send a Secure cookie over plain HTTP, and a login there
  // would seem to work without leading to a session.
  if (overHttps(request)) attributes += "; Secure";
  return attributes;
}

// The seconds this client must still wait before a password is checked, 0 when it may try now.
// Both login() and changePassword() ask before they queue a hash, so a blocked client costs no
// hashing time.
qint64 WebServer::loginWait(const QHostAddress& client, SteadyClock::time_point now) {
  using std::chrono::duration_cast;
  using std::chrono::seconds;
  // Two limits are combined and the longer one wins. Durations are cut to whole seconds, hence the
  // + 1: 0.4 s left counts 0 and becomes 1, so a block still running is never reported as 0.
  qint64 wait = 0;
  if (auto it = loginFailures_.find(ConnectionGuard::clientKey(client));
      it != loginFailures_.end() && now < it->second.blockedUntil)
    wait = duration_cast<seconds>(it->second.blockedUntil - now).count() + 1;
  while (!recentFailures_.empty() && now - recentFailures_.front() >= kGlobalLoginWindow) recentFailures_.pop_front();
  if (recentFailures_.size() >= kGlobalLoginFailures && !client.isLoopback()) {
    // With the oldest of 30 failures 45 seconds ago, logins reopen in 15 seconds and the client is
    // told 16.
    const auto reopens = recentFailures_.front() + kGlobalLoginWindow;
    wait = std::max<qint64>(wait, duration_cast<seconds>(reopens - now).count() + 1);
  }
  return wait;
}

// Counts a failed login, or a wrong old password, for its client and for the limit over all
// clients. It sets the block that loginWait() reads.
void WebServer::noteLoginFailure(const QHostAddress& client, SteadyClock::time_point now) {
  const QString key = ConnectionGuard::clientKey(client);
  // Only a client not yet in the table needs room, so one already counted never has others dropped
  // on its account.
  if (!loginFailures_.count(key) && loginFailures_.size() >= kMaxLoginClients) {
    // Counts that are both forgotten and no longer blocking go first. If none qualifies, the one
    // whose last failure is oldest has to go, even if it still blocks.
    std::erase_if(loginFailures_, [now](const auto& e) {
      return now - e.second.last > kLoginFailureMemory && now >= e.second.blockedUntil;
    });
    if (loginFailures_.size() >= kMaxLoginClients)
      loginFailures_.erase(std::min_element(loginFailures_.begin(), loginFailures_.end(),
                                            [](const auto& a, const auto& b) { return a.second.last < b.second.last; }));
  }
  LoginFailures& f = loginFailures_[key];
  // Failures further apart than the memory time do not add up: someone who mistypes once a day
  // never gets blocked.
  if (now - f.last > kLoginFailureMemory) f.count = 0;
  ++f.count;
  f.last = now;
  if (f.count >= kFreeLoginFailures) {
    // The third failure in a row gives 1 << 0 = 1 second, the fourth 2, the fifth 4, the eighth
    // 32. The ninth gives 64, cut to 60. The shift stops at 6, so a long row of failures cannot
    // overflow it.
    const int seconds = std::min(kMaxLoginBlockSeconds, 1 << std::min(f.count - kFreeLoginFailures, 6));
    f.blockedUntil = now + std::chrono::seconds(seconds);
  }
  recentFailures_.push_back(now);
  while (recentFailures_.size() > kGlobalLoginFailures) recentFailures_.pop_front();
}

// Decides from the head alone whether an upload's body is worth keeping. It repeats only part of
// the checks; origin, token and content type are left to checkChange() in uploadGraphic(), which
// must still be called.
bool WebServer::keepsUploadBody(const HttpRequest& head) {
  return hostAccepted(head) && !settings_.passwordHash.empty() && session(head) != nullptr;
}

// The gate before each change. Status 0 means it may go on, anything else is the finished refusal,
// which callers return as it is. needSession is false for login alone, which cannot have a session
// yet; json is false for the upload, whose body is the raw picture.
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
    // The browser sends the cookie by itself, but the token has to be put into a header by the
    // page's script, which got it from login() or status(). The cookie alone therefore changes
    // nothing.
    if (token.isEmpty() || token != s->csrf) return Error(403, QStringLiteral("Sicherheitstoken fehlt oder ist falsch"));
  }
  if (!json) {
    if (Header(request, "Content-Type").split(';').first().trimmed().toLower() != "application/octet-stream")
      return Error(415, QStringLiteral("Content-Type application/octet-stream erwartet"));
  } else if (!IsJsonMediaType(Header(request, "Content-Type"))) {
    return Error(415, QStringLiteral("Content-Type application/json erwartet"));
  }
  // Status 0 is never sent; it only tells the caller that nothing was refused.
  return Reply{0, {}, {}, {}};
}

// Open without a login: anyone who reaches the page sees the overview.
WebServer::Reply WebServer::status(const HttpRequest& request) {
  QJsonObject o = OverviewJson(server_);
  o.insert("passwordSet", !settings_.passwordHash.empty());
  Session* s = session(request);
  o.insert("loggedIn", s != nullptr);
  // Handed out again at each status, so a page loaded anew in a running session can make changes
  // without another login.
  if (s) o.insert("csrf", QString::fromLatin1(s->csrf));
  return Json(200, o);
}

// Checks what is cheap first (origin, waiting time, an empty password) and queues the costly hash
// last. The answer is then written by the closure, through finishLogin().
WebServer::Reply WebServer::login(const HttpRequest& request) {
  if (Reply refused = checkChange(request, false); refused.status) return refused;
  if (settings_.passwordHash.empty())
    return Error(403, QStringLiteral("Kein Passwort gesetzt (kor_dkx --web-passwort)"));
  const auto now = SteadyClock::now();
  const QHostAddress client = clientAddress(request);
  if (const qint64 wait = loginWait(client, now); wait > 0) return TooManyFailures(wait);
  const QJsonObject body = QJsonDocument::fromJson(request.body()).object();
  const std::string password = body.value("password").toString().toStdString();
  // A missing or empty password, or a body that is no JSON object, counts as a failed login but
  // needs no hash.
  if (password.empty()) return finishLogin(false, client, {});
  // The hash is checked on its thread; the loop answers others meanwhile.
  const QString key = ConnectionGuard::clientKey(client);
  // One check at a time for each client. Without this, many attempts sent together would all pass
  // loginWait() before the first failure was counted.
  if (hashing_.count(key)) return TooManyFailures(1);
  QPointer<HttpConnection> guarded(request.connection());
  // The thread works on copies, as settings_ may change on the loop meanwhile. The copy also lets
  // the closure see whether the password is still the same.
  const std::string hash = settings_.passwordHash;
  const QByteArray attributes = cookieAttributes(request);
  // Two steps: the outer lambda runs on the hashing thread and touches no member; the closure it
  // returns runs on the loop, where sessions and failure counts may be changed.
  const bool queued = hashes_->run([this, guarded, password, hash, client, key, attributes] {
    const bool ok = VerifyPassword(password, hash);
    return [this, guarded, ok, hash, client, key, attributes] {
      hashing_.erase(key);
      // A password changed meanwhile: the old one opens nothing.
      write(guarded, finishLogin(ok && hash == settings_.passwordHash, client, attributes));
    };
  });
  if (!queued) return TooManyFailures(1);
  // Marked only once the work is queued: a refused attempt would otherwise leave its key behind,
  // with no closure to erase it, and lock the client out. The closure runs on the loop, so it
  // cannot come before this line.
  hashing_.insert(key);
  Reply r;
  r.deferred = true;
  return r;
}

// Ends a login on the loop, with the result of the hash check. It is also called directly for an
// empty password, so both kinds of failure are counted and logged alike.
WebServer::Reply WebServer::finishLogin(bool ok, const QHostAddress& client, const QByteArray& attributes) {
  const auto now = SteadyClock::now();
  if (!ok) {
    noteLoginFailure(client, now);
    try {
      server_.log("Webseite: Anmeldung fehlgeschlagen von " + client.toString().toStdString());
    } catch (...) {
    }
    return Error(403, QStringLiteral("Anmeldung fehlgeschlagen"));
  }
  // A successful login clears the client's own count. The failures counted over all clients stay,
  // so one valid login does not reopen the page for others who are guessing.
  loginFailures_.erase(ConnectionGuard::clientKey(client));
  if (sessions_.size() >= static_cast<std::size_t>(kMaxSessions)) {
    auto oldest = std::min_element(sessions_.begin(), sessions_.end(), [](const auto& a, const auto& b) {
      return a.second.lastUse < b.second.lastUse;
    });
    sessions_.erase(oldest);
  }
  // Two independent tokens: the first goes into the cookie, which scripts cannot read, the second
  // to the page's script for its X-CSRF-Token header. Neither can be worked out from the other.
  const QByteArray token = RandomToken();
  const QByteArray csrf = RandomToken();
  sessions_[token] = Session{csrf, now, now};
  audit("Webseite: Anmeldung von " + client.toString().toStdString());
  Reply r = Json(200, {{"csrf", QString::fromLatin1(csrf)}});
  r.headers.append({QByteArray("Set-Cookie"), QByteArray(kCookieName) + "=" + token + attributes});
  return r;
}

// Needs a valid session and token, so another site cannot log a user out.
WebServer::Reply WebServer::logout(const HttpRequest& request) {
  if (Reply refused = checkChange(request, true); refused.status) return refused;
  const Session* current = session(request);
  for (auto it = sessions_.begin(); it != sessions_.end(); ++it) {
    // Found by its address in the map, since a Session does not hold its own token. The loop must
    // end at the erase, which makes the iterator invalid.
    if (&it->second == current) {
      sessions_.erase(it);
      break;
    }
  }
  audit("Webseite: Abmeldung von " + clientAddress(request).toString().toStdString());
  Reply r = Json(200, {{"ok", true}});
  // An empty value with Max-Age=0 makes the browser drop the cookie at once; path and attributes
  // are those it was set with.
  r.headers.append({QByteArray("Set-Cookie"), QByteArray(kCookieName) + "=" + cookieAttributes(request) + "; Max-Age=0"});
  return r;
}

// Checks the old password again although the session is valid, then hashes the new one. The steps
// follow login(): the same wait, one hash at a time for each client, and the rest in
// finishPasswordChange().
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
  const QString key = ConnectionGuard::clientKey(client);
  if (hashing_.count(key)) return TooManyFailures(1);
  // Both hashes are made on the hashing thread: the old password checked,
  // the new one hashed; the file is written back on the loop.
  QPointer<HttpConnection> guarded(request.connection());
  const std::string hash = settings_.passwordHash;
  // The cookie is kept and not the Session pointer: the session may be erased while the hash runs,
  // and the pointer would then point to nothing.
  const QByteArray cookie = Header(request, "Cookie");
  const bool queued = hashes_->run([this, guarded, old, next, hash, client, key, cookie] {
    const bool oldOk = !old.empty() && VerifyPassword(old, hash);
    const bool nextOk = !next.empty() && next.find_first_of("\r\n") == std::string::npos;
    std::string nextHash;
    try {
      // The new password is hashed only when the old one was right and the new one is usable, so a
      // wrong attempt costs one hash and not two.
      if (oldOk && nextOk) nextHash = HashPassword(next);
    } catch (const std::exception&) {
      // No random salt: said when the answer is made, nothing is stored.
    }
    return [this, guarded, oldOk, nextOk, nextHash, hash, client, key, cookie] {
      hashing_.erase(key);
      // If the password was changed while this one waited, the old one given is out of date: it is
      // then treated as wrong, and the newer password is not overwritten.
      write(guarded, finishPasswordChange(oldOk && hash == settings_.passwordHash, nextOk, nextHash, client, cookie));
    };
  });
  if (!queued) return TooManyFailures(1);
  hashing_.insert(key);
  Reply r;
  r.deferred = true;
  return r;
}

// Runs on the loop and answers in a fixed order: a wrong old password comes first, so nothing
// about the new one is said to someone who does not know the old.
WebServer::Reply WebServer::finishPasswordChange(bool oldOk, bool nextOk, const std::string& nextHash,
                                                 const QHostAddress& client, const QByteArray& cookie) {
  if (!oldOk) {
    noteLoginFailure(client, SteadyClock::now());
    audit("Webseite: Passwortänderung abgelehnt (altes Passwort falsch) von " + client.toString().toStdString());
    return Error(403, QStringLiteral("Altes Passwort falsch, nichts geändert"));
  }
  if (!nextOk)
    return Error(400, QStringLiteral("Neues Passwort fehlt oder enthält einen Zeilenumbruch, nichts geändert"));
  if (nextHash.empty()) return Error(500, QStringLiteral("Passwort nicht gespeichert: kein Hash erzeugt"));
  const std::string ini = server_.folder().config();
  try {
    // The file is written before the settings in memory change. If the write throws, the old
    // password stays valid in both places.
    StoreWebPasswordHash(ini, server_.configSection(), nextHash);
  } catch (const std::exception& ex) {
    return Error(500, QStringLiteral("Passwort nicht gespeichert: ") + QString::fromUtf8(ex.what()));
  }
  // Read back from the file, so memory holds what the next start will read. If the same settings
  // later come through takeSettings(), the hash is equal and the sessions stay.
  settings_.passwordHash = ReadWebSettings(ini, server_.configSection()).passwordHash;
  // The session that changed it goes on; every other one ends.
  const Session* current = sessionOfCookie(cookie);
  // Compared by address within the map. Should the session have expired while the hash ran,
  // current is null and all sessions end, this one included.
  std::erase_if(sessions_, [current](const auto& e) { return &e.second != current; });
  audit("Webseite: Passwort geändert von " + client.toString().toStdString());
  return Json(200, {{"ok", true}});
}

// Takes a change to slot n and hands it to the print server, to be run when no other work is under
// way. The checks here only give a quick answer; the state may change before the action runs, so
// the closure and runSlotAction() check again.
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
    // Only the front job can be the one printing, so the jobs behind it may be deleted while the
    // slot prints.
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
    // The web server may be gone by the time this runs. self is checked before a member is
    // touched, as the captured this would then point to nothing.
    if (!self) return;
    Reply reply;
    // Tested again because two requests can both pass the first test while they wait, and the
    // first one's action may let the loop run and bring up the second.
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
      // Reached after an exception too, since both catch blocks end above. A flag left set would
      // answer 409 to all later slot actions.
      actionRunning_ = false;
    }
    write(guarded, reply);
  });
  Reply r;
  r.deferred = true;
  return r;
}

// Does one slot action and writes its audit line. s is a reference to the live slot, so it shows
// the new state after a call to the server; values wanted from before have to be copied first.
WebServer::Reply WebServer::runSlotAction(int n, const QByteArray& action, const QJsonObject& body,
                                          const QString& client) {
  const Slot& s = server_.slot(n);
  const std::string by = " von " + client.toStdString();
  const std::string tag = " [ND" + server_.slotLabel(n) + "]";
  if (action == "pause") {
    if (!body.value("paused").isBool()) return Error(400, QStringLiteral("\"paused\" fehlt"));
    const bool paused = body.value("paused").toBool();
    // Copied before setPaused(), otherwise the log line would show the new state as the earlier
    // one.
    const bool before = s.paused;
    server_.setPaused(n, paused);
    audit(std::string("Webseite: ") + (paused ? "Netzdrucker angehalten" : "Netzdrucker freigegeben") + by +
          " (vorher: " + (before ? "angehalten" : "freigegeben") + ")" + tag);
  } else if (action == "printer") {
    const std::string name = body.value("printer").toString().toStdString();
    // Only a printer offered for this slot is taken, so a request cannot bring in a name of its
    // own.
    if (std::find(s.printerChoices.begin(), s.printerChoices.end(), name) == s.printerChoices.end()) return NotFound();
    const std::string before = s.printer;
    // Choosing the printer already set does nothing and leaves no log line, but is still answered
    // as a success.
    if (name != s.printer) {
      const bool saved = server_.choosePrinter(n, name);
      audit("Webseite: Drucker gewählt" + by + ": " + name + " (vorher: " + before + ")" + tag);
      // The choice holds for the running server even if it could not be stored, so it is audited
      // first and the answer then names the failed save.
      if (!saved)
        return Error(500, QStringLiteral("Drucker gewählt, aber Einstellung nicht gespeichert (siehe KOR_DKX.LOG)"));
    }
  } else if (action == "settings") {
    return applySettings(n, body, client);
  } else {
    const std::string job = body.value("job").toString().toStdString();
    auto it = std::find(s.jobs.begin(), s.jobs.end(), job);
    if (job.empty() || it == s.jobs.end()) return NotFound();
    // The same test as in slotAction(), repeated because printing may have begun while the action
    // waited.
    if (it == s.jobs.begin() && (server_.printing() || s.state == SlotState::Printing))
      return Error(409, QStringLiteral("Löschen nicht möglich: Drucker druckt gerade"));
    server_.deleteJobNamed(n, job);
    // The job list itself tells whether the deletion worked: a job still in it was kept. The list
    // is searched anew, as the earlier iterator may no longer be valid.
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

// Checks the whole form before anything is taken: with one invalid field CheckSettings() gives a
// refusal, and the slot keeps all its old settings.
WebServer::Reply WebServer::applySettings(int n, const QJsonObject& body, const QString& client) {
  const SettingsChange change = CheckSettings(server_, n, body);
  if (!change.refusal.isEmpty()) return Error(400, change.refusal);
  const bool saved = server_.updateSlotSettings(n, change.settings, change.tray);
  // Written whether or not the save worked, since the settings are in use already. With one margin
  // changed from 5 to 8 the line ends in "]: K-RaLR 5 -> 8".
  audit("Webseite: Eigenschaften geändert von " + client.toStdString() + " [ND" + server_.slotLabel(n) + "]:" +
        (change.changes.empty() ? std::string(" unverändert") : change.changes));
  if (!saved)
    return Error(500, QStringLiteral("Eigenschaften übernommen, aber nicht gespeichert (siehe KOR_DKX.LOG)"));
  return Json(200, {{"ok", true}, {"settings", SettingsJson(server_, n)}});
}

// Logs a finished action and lets no exception out: a full disk must not turn a change that was
// made into an error answer.
void WebServer::audit(const std::string& line) {
  try {
    server_.log(line);
  } catch (...) {
    // The change is made; a log that cannot be written says so itself.
  }
}

// The body is the picture itself, so its name comes in the query. Checking and storing happen on
// the upload queue, and the answer follows from the closure.
WebServer::Reply WebServer::uploadGraphic(const HttpRequest& request) {
  if (Reply refused = checkChange(request, true, false); refused.status) return refused;
  const QString name = request.query().queryItemValue("name", QUrl::FullyDecoded);
  const qsizetype size = request.body().size();
  const std::string client = clientAddress(request).toString().toStdString();
  // Decoded and stored on the worker: the loop answers everyone meanwhile.
  QPointer<HttpConnection> guarded(request.connection());
  // The folder, name and bytes are copied into the work, so the thread uses nothing of this object
  // or of the request, which may be gone by then.
  const bool started = uploads_->run([this, guarded, folder = server_.folder(), name, bytes = request.body(), size,
                                      client]() -> OffLoopQueue::Finish {
    UploadRefusal refused;
    try {
      refused = StoreGraphic(folder, name, bytes);
    } catch (...) {
      refused = {500, QStringLiteral("Grafik nicht gespeichert")};
    }
    // Runs on the loop even if the client has left: the stored graphic is still audited, and only
    // write() then does nothing. A refused upload leaves no audit line.
    return [this, guarded, name, size, client, refused] {
      if (refused.status) return write(guarded, Error(refused.status, refused.text));
      audit("Webseite: Grafik hochgeladen von " + client + ": " + name.toStdString() + " (" + std::to_string(size) +
            " Bytes)");
      QJsonArray graphics;
      for (const QString& g : GraphicFiles(server_.folder())) graphics.append(g);
      write(guarded, Json(200, {{"ok", true}, {"name", name}, {"graphics", graphics}}));
    };
  });
  if (started) {
    Reply r;
    r.deferred = true;
    return r;
  }
  Reply busy = Error(503, QStringLiteral("Zu viele Grafiken gleichzeitig, bitte erneut versuchen"));
  busy.headers.append({QByteArray("Retry-After"), QByteArray("1")});
  return busy;
}

// Runs directly on the loop, without a queue. DeleteGraphic() accepts only a name found in the
// folder's listing, so one with a path matches nothing and gets 404.
WebServer::Reply WebServer::deleteGraphic(const HttpRequest& request) {
  if (Reply refused = checkChange(request, true); refused.status) return refused;
  QJsonParseError parseError{};
  const QJsonDocument doc = QJsonDocument::fromJson(request.body(), &parseError);
  if (parseError.error != QJsonParseError::NoError || !doc.isObject() || !doc.object().value("name").isString())
    return Error(400, QStringLiteral("JSON-Objekt mit \"name\" erwartet"));
  const QString name = doc.object().value("name").toString();
  if (const UploadRefusal refused = DeleteGraphic(server_, name); refused.status)
    return Error(refused.status, refused.text);
  audit("Webseite: Grafik gelöscht von " + clientAddress(request).toString().toStdString() + ": " +
        name.toStdString());
  QJsonArray graphics;
  for (const QString& g : GraphicFiles(server_.folder())) graphics.append(g);
  return Json(200, {{"ok", true}, {"graphics", graphics}});
}

// Starts the picture of a job's first page. The job must be in slot n's list at this moment, so
// the name cannot reach any other file.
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
  // The prefixes keep the two kinds of key apart. The key is built from the CSRF token, so the
  // cookie's token is not passed on to another object.
  const QByteArray key = s ? "s:" + s->csrf : "a:" + request.remoteAddress().toString().toLatin1();
  QPointer<HttpConnection> guarded(connection);
  // The connection is given as owner: if the client leaves, the drawing is given up and the
  // closure never runs, which frees the place for the next picture.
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
  // 429 means this client already has a picture under way, 503 that too many are being drawn in
  // all. Both ask it to try again after a second.
  Reply busy = started == PreviewWorker::Start::KeyBusy
                   ? Error(429, QStringLiteral("Eine Vorschau wird schon gezeichnet, bitte warten"))
                   : Error(503, QStringLiteral("Zu viele Vorschauen gleichzeitig, bitte später erneut versuchen"));
  busy.headers.append({QByteArray("Retry-After"), QByteArray("1")});
  return busy;
}

// Serves two paths: the list of finished PDFs, made on a thread, and a single PDF for download,
// opened here and sent from the open file.
WebServer::Reply WebServer::output(const HttpRequest& request, const QList<QByteArray>& segments) {
  if (!mayRead(request)) return Error(401, QStringLiteral("Anmeldung erforderlich"));
  const QString base = Q(server_.folder().root());
  static const QByteArray kFolders[] = {"PDFs", "MailSend"};
  if (segments.size() == 1) {
    // A folder may hold years of PDFs: it is listed and sorted on a thread,
    // and one page of it is answered (page 0 the newest).
    const int page = request.query().hasQueryItem("page")
                         ? WholeNumber(request.query().queryItemValue("page", QUrl::FullyDecoded))
                         : 0;
    if (page < 0) return Error(400, QStringLiteral("\"page\": eine Zahl ab 0 erwartet"));
    QPointer<HttpConnection> guarded(request.connection());
    // The thread gets its own shared pointer to the listings, so they live as long as it needs
    // them. JSON is built there too; only write() is left to the loop.
    const bool queued = listings_->run([this, guarded, base, page, listings = pdfListings_] {
      QJsonObject o;
      QJsonObject totals;
      for (const QByteArray& folder : kFolders) {
        QJsonArray files;
        const PdfListings::List kept = listings->list(base + "/" + QString::fromLatin1(folder));
        const auto& list = *kept;
        // Page 2 starts at entry 100 and ends before 150. A page past the end gives an empty list
        // and no error, which happens easily because one page number serves both folders, and the
        // shorter one runs out first.
        const std::size_t from = static_cast<std::size_t>(page) * kMaxListedOutputs;
        for (std::size_t i = from; i < list.size() && i < from + kMaxListedOutputs; ++i)
          files.append(QJsonObject{{"name", list[i].name},
                                   {"size", list[i].size},
                                   {"modified", list[i].modified.toString(Qt::ISODate)}});
        o.insert(QString::fromLatin1(folder), files);
        // The full count, not the page's, so the client can work out how many pages there are: 120
        // files make three pages of 50.
        totals.insert(QString::fromLatin1(folder), static_cast<qint64>(list.size()));
      }
      o.insert("page", page);
      o.insert("pageSize", kMaxListedOutputs);
      o.insert("total", totals);
      return [this, guarded, o] { write(guarded, Json(200, o)); };
    });
    if (!queued) {
      Reply busy = Error(503, QStringLiteral("Zu viele Auflistungen gleichzeitig, bitte später erneut versuchen"));
      busy.headers.append({QByteArray("Retry-After"), QByteArray("1")});
      return busy;
    }
    Reply r;
    r.deferred = true;
    return r;
  }
  if (segments.size() != 3 || std::find(std::begin(kFolders), std::end(kFolders), segments[1]) == std::end(kFolders))
    return NotFound();
  const QByteArray name = PlainSegment(segments[2]);
  // Only what the listing shows is served: a PDF's name, not hidden (a PDF
  // being written), and the request never becomes a path. The folder is not
  // listed for it: the name is opened in the folder, never through a link,
  // and only a regular file is taken.
  if (name.isEmpty() || name.startsWith('.') || !name.toLower().endsWith(".pdf")) return NotFound();
  // segments[1] has been compared with the fixed folder names, so the path is made from known text
  // only.
  const QString folder = base + "/" + QString::fromLatin1(segments[1]);
  Reply r;
  // The file is opened now and the reply holds it, so the size and the bytes sent come from the
  // same file, even if the name is replaced meanwhile.
  r.file = OpenedFile::Open(folder.toStdString(), name.toStdString());
  if (!r.file) return NotFound();
  r.contentType = "application/pdf";
  r.headers.append({QByteArray("Content-Disposition"), AttachmentDisposition(QString::fromUtf8(name))});
  return r;
}

// The last lines of both logs, for logged-in readers only. A missing or malformed number and 0
// give 100 lines; 5000 is cut to 1000, which bounds the size of the answer.
WebServer::Reply WebServer::logs(const HttpRequest& request) {
  if (!mayRead(request)) return Error(401, QStringLiteral("Anmeldung erforderlich"));
  int lines = WholeNumber(request.query().queryItemValue("lines", QUrl::FullyDecoded));
  if (lines < 1) lines = kDefaultLogLines;
  lines = std::min(lines, kMaxLogLines);
  const ProgramFolder& folder = server_.folder();
  return Json(200, {{ProgramFolder::kMainLogName, LogTail(folder, ProgramFolder::kMainLogName, lines)},
                    {ProgramFolder::kJobLogName, LogTail(folder, ProgramFolder::kJobLogName, lines)}});
}

// Needs no login, as a monitoring program has no session; only the host name check in route()
// applies. Whatever MetricsText() puts in is therefore readable by anyone who reaches the page.
WebServer::Reply WebServer::metrics() {
  Reply r;
  r.contentType = "text/plain; version=0.0.4; charset=utf-8";
  r.body = MetricsText(server_);
  return r;
}

}  // namespace dkx::web
