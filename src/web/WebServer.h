#pragma once
// The web control page: the printer overview in a browser, for servers
// without a desktop and beside the windows. An adapter like the windows: it
// reads the server's view and calls the same commands the window calls, on
// the server's own event loop (no locking against the single-threaded core).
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
#include <string>

#include <QAbstractHttpServer>
#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QPair>

#include "web/ConnectionGuard.h"
#include "web/WebSettings.h"

namespace dkx {
class PrintServer;
}

namespace dkx::web {

class WebServer : public QAbstractHttpServer {
  Q_OBJECT

 public:
  WebServer(PrintServer& server, WebSettings settings, QObject* parent = nullptr);

  // Starts listening as the settings say. Logs "Webseite: http://ADDRESS:PORT/"
  // and returns that address; logs why not and returns "" when the page is
  // switched off, refused (another address than loopback without a password)
  // or its port cannot be bound. The server runs on either way.
  std::string start();

  // One answer: status, content type, body and extra header lines.
  struct Reply {
    int status = 200;
    QByteArray contentType = "application/json";
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;
  };

 protected:
  bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
  void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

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

  Reply route(const QHttpServerRequest& request);
  Reply status(const QHttpServerRequest& request);
  Reply login(const QHttpServerRequest& request);
  Reply logout(const QHttpServerRequest& request);
  Reply slotAction(const QHttpServerRequest& request, int n, const QByteArray& action);
  Reply preview(const QHttpServerRequest& request, int n);
  Reply output(const QHttpServerRequest& request, const QList<QByteArray>& segments);
  Reply logs(const QHttpServerRequest& request);
  Reply metrics();
  Reply staticFile(const QByteArray& path);

  // The session of the request's cookie, nullptr without a valid one.
  Session* session(const QHttpServerRequest& request);
  bool mayRead(const QHttpServerRequest& request);
  // Whether the request came from the configured reverse proxy.
  bool fromProxy(const QHttpServerRequest& request) const;
  // The client's address: the peer, or behind the proxy the address the
  // proxy put last into X-Forwarded-For.
  QHostAddress clientAddress(const QHttpServerRequest& request) const;
  // Whether the browser reached the page over HTTPS (through the proxy).
  bool overHttps(const QHttpServerRequest& request) const;
  QByteArray cookieAttributes(const QHttpServerRequest& request) const;
  // Seconds a login attempt of client must wait, 0 when it may be checked.
  qint64 loginWait(const QHostAddress& client, std::chrono::steady_clock::time_point now);
  void noteLoginFailure(const QHostAddress& client, std::chrono::steady_clock::time_point now);
  // Whether the request's Host names this server (an address, "localhost",
  // this computer's name or one of "Web-Hostnamen").
  bool hostAccepted(const QHttpServerRequest& request) const;
  // The refusal of a state change (no session, token or origin), or a reply
  // with status 0 when the change may go on.
  Reply checkChange(const QHttpServerRequest& request, bool needSession);
  void write(const QHttpServerRequest& request, QTcpSocket* socket, const Reply& reply);

  PrintServer& server_;
  WebSettings settings_;
  ConnectionGuard* listener_ = nullptr;
  std::map<QByteArray, Session> sessions_;
  QHostAddress proxy_;
  std::map<QString, LoginFailures> loginFailures_;
  // Times of the failed logins of all clients in the last minute.
  std::deque<std::chrono::steady_clock::time_point> recentFailures_;
};

}  // namespace dkx::web
