#pragma once
// The web control page: the printer overview in a browser, for servers
// without a desktop and beside the windows. An adapter like the windows: it
// reads the server's view and calls the same commands the window calls, on
// the server's own event loop (no locking against the single-threaded core).
//
// Reading is open (the overview, /metrics; with a password set, job
// contents, output files and logs need a login). Changing anything needs a
// login with the password set by "kor_dkx --web-passwort"; without one the
// page is read-only. State changes are POST requests with the session cookie,
// the session's CSRF token and an Origin of this server.
#include <chrono>
#include <cstdint>
#include <map>
#include <string>

#include <QAbstractHttpServer>
#include <QByteArray>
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
  // Takes settings read again (a reload): the password and the host names
  // hold from the next request on; a changed password ends every session.
  // Switching on or off, address and port are taken at the next start of
  // the program only (logged). Without a password a page on another
  // address than loopback is closed, as start() would refuse it.
  void takeSettings(WebSettings next);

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
    std::chrono::steady_clock::time_point lastUse;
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
  int failedLogins_ = 0;
  std::chrono::steady_clock::time_point loginBlockedUntil_{};
};

}  // namespace dkx::web
