#pragma once
// The listening socket of the web page: a cap on open connections with a
// fair share per client, which a server on a shared network needs. It only
// admits and cuts connections; HttpConnection reads and answers them, with
// its own size limits and time-outs.
//
// Fair share: while there is room, a client may hold any number of
// connections. When the cap is reached, a client holding fewer than its
// share still gets in in the place of a connection of the client holding the
// most, when that one holds more than the newcomer would: its longest-idle
// connection (beyond its share, one in the middle of a request if it has no
// idle one). Otherwise a client that holds no connection yet takes the place
// of the longest-idle connection, whoever holds it, and any other client
// (one at its share too) that of a connection idle for idleGiveWayMs:
// behind the proxy, whose share is the whole cap, that lets its users in.
// So neither one client, nor one that keeps reconnecting, nor many keeping
// their shares idle or churning new connections, keep the others out. A
// connection its client has closed counts no more, even before the loop
// has taken up its end.
#include <chrono>
#include <cstdint>
#include <map>

#include <QHostAddress>
#include <QString>
#include <QTcpServer>

class QTcpSocket;

namespace dkx::web {

struct ConnectionLimits {
  int maxConnections = 64;
  // Connections a client keeps when the cap is reached: a browser opens up
  // to six to one server, a script or two beside it.
  int perClient = 8;
  // The reverse proxy every remote user comes through: its share is the whole
  // cap (sharing between its users is the proxy's business). Null: none.
  QHostAddress trustedProxy;
  // When nobody is beyond a share, a connection idle this long gives its
  // place to a new one of any client.
  int idleGiveWayMs = 3000;
};

class ConnectionGuard : public QTcpServer {
  Q_OBJECT

 public:
  explicit ConnectionGuard(ConnectionLimits limits, QObject* parent = nullptr);
  ~ConnectionGuard() override;
  int openConnections() const { return static_cast<int>(open_.size()); }

  // The client an address stands for: the address itself for IPv4 (an IPv4
  // address in IPv6 form included), its /64 network for IPv6, since one
  // host may use any address of its network.
  static QString clientKey(const QHostAddress& address);

 protected:
  void incomingConnection(qintptr socketDescriptor) override;

 private:
  using Clock = std::chrono::steady_clock;
  struct Connection {
    QString client;
    bool busy = false;           // a request is arriving or being answered
    Clock::time_point lastUse;   // its opening, the start of its last request or the last of its answer
  };

  // Makes room for a new connection of client: true when there is room, or
  // a connection was closed for it.
  bool admit(const QString& client);
  // The connection of owner (of anybody when empty) used longest ago, an
  // idle one before one in the middle of a request (with idleOnly, only an
  // idle one); nullptr when there is none.
  QTcpSocket* leastRecent(const QString& owner, bool idleOnly) const;
  int shareOf(const QString& client) const;
  // An idle connection whose client has gone keeps its place until the loop
  // takes up its end, which a busy server does late; at the cap, the ends
  // already in the kernel are taken up here first.
  void releaseEnded();
  void forget(QTcpSocket* socket);

  ConnectionLimits limits_;
  QString proxyKey_;
  std::map<QTcpSocket*, Connection> open_;
  std::map<QString, int> perClient_;
};

}  // namespace dkx::web
