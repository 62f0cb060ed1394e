#pragma once
// The listening socket of the web page: a cap on open connections with a
// fair share per client, which a server on a shared network needs. It only
// admits and cuts connections; HttpConnection reads and answers them, with
// its own size limits and time-outs.
//
// Fair share: while there is room, a client may hold any number of
// connections. When the cap is reached, a client holding fewer than its
// share still gets in: the longest-idle connection of the client holding the
// most (more than its share) is closed for it. A client at or above its share
// is refused. So one client, or one that keeps reconnecting, never keeps the
// others out. A connection its client has closed counts no more, even before
// the loop has taken up its end.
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
  struct Connection {
    QString client;
    bool busy = false;           // a request is arriving or being answered
    std::uint64_t lastUse = 0;   // order of the last request (or of opening)
  };

  // Makes room for a new connection of client: true when there is room, or
  // a connection of a client above its share was closed for it.
  bool admit(const QString& client);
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
  std::uint64_t useCounter_ = 0;
};

}  // namespace dkx::web
