#pragma once
// The web control page: the printer overview in a browser, for servers
// without a desktop and beside the windows. An adapter like the windows: it
// reads the server's view and calls the same commands the window calls, on
// the server's own event loop (no locking against the single-threaded core).
// Nothing a request asks holds that loop up: previews are drawn on worker
// threads from copies (PreviewWorker), uploaded graphics are decoded and
// stored on a thread of their own (OffLoopQueue), files are sent in chunks
// from their descriptor (HttpConnection, OpenedFile), slot actions wait for
// the end of the tick or print request under way.
//
// The overview and /metrics are open. Job contents (previews), output files
// and logs need a login, on loopback too, and so does changing anything; the
// password is set by "kor_dkx --web-passwort", and without one the page shows
// the overview only. State changes are POST requests with the session
// cookie, the session's CSRF token and an Origin of this server.
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPair>
#include <QJsonObject>
#include <QPointer>

#include "web/ConnectionGuard.h"
#include "web/HttpRequest.h"
#include "web/WebSettings.h"

namespace dkx {
class PrintServer;
}

namespace dkx::web {

class HttpConnection;
class OffLoopQueue;
class PdfListings;
class OpenedFile;
class PreviewWorker;

class WebServer : public QObject {
  Q_OBJECT

 public:
  WebServer(PrintServer& server, WebSettings settings, QObject* parent = nullptr);
  ~WebServer() override;

  // Starts listening as the settings say. Logs "Webseite: http://ADDRESS:PORT/"
  // and returns that address; logs why not and returns "" when the page is
  // switched off, refused (another address than loopback without a password)
  // or its port cannot be bound. The server runs on either way.
  std::string start();
  // Takes settings read again (a reload): the password and the host names
  // hold from the next request on; a changed password ends every session.
  // Switching on or off, address and port are taken at the next start of
  // the program only (logged). Without a password a page on another
  // address than loopback is closed, as start() would refuse it.
  void takeSettings(WebSettings next);

  // One answer: status, content type, body and extra header lines; a file
  // is sent after the body, read from its descriptor as the client takes
  // it. A deferred reply is no answer yet: the request is answered later
  // through its connection.
  struct Reply {
    int status = 200;
    QByteArray contentType = "application/json";
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;
    std::shared_ptr<OpenedFile> file = nullptr;
    bool deferred = false;
  };

 private:
  struct Session {
    QByteArray csrf;
    std::chrono::steady_clock::time_point created;
    std::chrono::steady_clock::time_point lastUse;
  };
  // Failed logins of one client address.
  struct LoginFailures {
    int count = 0;
    std::chrono::steady_clock::time_point last{};
    std::chrono::steady_clock::time_point blockedUntil{};
  };

  Reply route(const HttpRequest& request);
  Reply status(const HttpRequest& request);
  // The password is checked on the hashing thread; the answer follows.
  Reply login(const HttpRequest& request);
  // The answer to a login whose password check came back: ok when it
  // matched the password that is still set.
  Reply finishLogin(bool ok, const QHostAddress& client, const QByteArray& cookieAttributes);
  Reply logout(const HttpRequest& request);
  // A new password, given the old one; the other sessions end.
  Reply changePassword(const HttpRequest& request);
  // Its end once the hashing thread has checked the old password (oldOk:
  // it matched the password still set) and hashed the new one.
  Reply finishPasswordChange(bool oldOk, bool nextOk, const std::string& nextHash, const QHostAddress& client,
                             const QByteArray& cookie);
  Reply slotAction(const HttpRequest& request, int n, const QByteArray& action);
  // The properties of a slot as the form shows them, with the graphics and
  // paper trays to choose from.
  Reply slotSettings(const HttpRequest& request, int n);
  Reply preview(const HttpRequest& request, int n);
  // The listing (a page of each folder, listed on a thread) or one PDF.
  Reply output(const HttpRequest& request, const QList<QByteArray>& segments);
  // Deletes a graphic of the program folder that no slot uses.
  Reply deleteGraphic(const HttpRequest& request);
  Reply logs(const HttpRequest& request);
  Reply metrics();
  Reply staticFile(const QByteArray& path);

  // The session of the request's cookie, nullptr without a valid one.
  Session* session(const HttpRequest& request);
  Session* sessionOfCookie(const QByteArray& cookieHeader);
  bool mayRead(const HttpRequest& request);
  // Whether an upload's body is read at all: only one of a logged-in client
  // is; any other is answered from its head, as the upload itself would be.
  bool keepsUploadBody(const HttpRequest& head);
  // Whether the request came from the configured reverse proxy.
  bool fromProxy(const HttpRequest& request) const;
  // The client's address: the peer, or behind the proxy the address the
  // proxy put last into X-Forwarded-For.
  QHostAddress clientAddress(const HttpRequest& request) const;
  // Whether the browser reached the page over HTTPS (through the proxy).
  bool overHttps(const HttpRequest& request) const;
  QByteArray cookieAttributes(const HttpRequest& request) const;
  // Seconds a login attempt of client must wait, 0 when it may be checked.
  qint64 loginWait(const QHostAddress& client, std::chrono::steady_clock::time_point now);
  void noteLoginFailure(const QHostAddress& client, std::chrono::steady_clock::time_point now);
  // Whether the request's Host names this server (an address, "localhost",
  // this computer's name or one of "Web-Hostnamen").
  bool hostAccepted(const HttpRequest& request) const;
  // The refusal of a state change (no session, token or origin), or a reply
  // with status 0 when the change may go on.
  // A file upload comes as application/octet-stream instead of JSON.
  Reply checkChange(const HttpRequest& request, bool needSession, bool json = true);
  // A graphic for the program folder: decoded first, stored under a new name,
  // both on the upload worker; answered when done.
  Reply uploadGraphic(const HttpRequest& request);
  void acceptConnections();
  void handle(HttpConnection* connection, const HttpRequest& request);
  // Answers the connection's request, when the client is still there.
  void write(HttpConnection* connection, const Reply& reply);
  // The slot action itself, outside any other work.
  // client names who asked, for the line it writes to the log.
  Reply runSlotAction(int n, const QByteArray& action, const QJsonObject& body, const QString& client);
  // The properties of body over the slot's current ones, checked as the
  // properties dialog checks them; the German refusal when one is not.
  Reply applySettings(int n, const QJsonObject& body, const QString& client);
  // A line of the page's own in KOR_DKX.LOG; the change stands whatever
  // the log does.
  void audit(const std::string& line);

  PrintServer& server_;
  WebSettings settings_;
  ConnectionGuard* listener_ = nullptr;
  PreviewWorker* previews_ = nullptr;
  // Uploaded graphics, decoded and stored one at a time.
  OffLoopQueue* uploads_ = nullptr;
  // Password hashes (a login, a password change): one thread, a few
  // waiting; a client has one check under way at a time.
  OffLoopQueue* hashes_ = nullptr;
  std::set<QString> hashing_;
  // Listings of the output folders, which may hold tens of thousands of PDFs.
  OffLoopQueue* listings_ = nullptr;
  std::shared_ptr<PdfListings> pdfListings_;  // shared with the listing threads
  bool actionRunning_ = false;  // a slot action is under way (it may let events run)
  std::map<QByteArray, Session> sessions_;
  QHostAddress proxy_;
  std::map<QString, LoginFailures> loginFailures_;
  // Times of the failed logins of all clients in the last minute.
  std::deque<std::chrono::steady_clock::time_point> recentFailures_;
};

}  // namespace dkx::web
