#include "web/ConnectionGuard.h"

#include <sys/socket.h>

#include <cerrno>
#include <vector>

#include <QTcpSocket>

namespace dkx::web {

ConnectionGuard::ConnectionGuard(ConnectionLimits limits, QObject* parent)
    : QTcpServer(parent), limits_(limits), proxyKey_(limits.trustedProxy.isNull() ? QString()
                                                                               : clientKey(limits.trustedProxy)) {}

ConnectionGuard::~ConnectionGuard() {
  // The sockets are children, deleted after this object's tables are gone:
  // their end must not reach the tables any more.
  for (QTcpSocket* socket : findChildren<QTcpSocket*>()) socket->disconnect(this);
}

QString ConnectionGuard::clientKey(const QHostAddress& address) {
  bool isV4 = false;
  const quint32 v4 = address.toIPv4Address(&isV4);
  if (isV4) return QHostAddress(v4).toString();
  Q_IPV6ADDR v6 = address.toIPv6Address();
  for (int i = 8; i < 16; ++i) v6[i] = 0;
  return QHostAddress(v6).toString() + QStringLiteral("/64");
}

int ConnectionGuard::shareOf(const QString& client) const {
  return !proxyKey_.isEmpty() && client == proxyKey_ ? limits_.maxConnections : limits_.perClient;
}

void ConnectionGuard::releaseEnded() {
  std::vector<QTcpSocket*> ended;
  for (const auto& [socket, c] : open_) {
    if (c.busy) continue;
    const int fd = static_cast<int>(socket->socketDescriptor());
    char byte = 0;
    const ssize_t got = fd < 0 ? -1 : ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    // End of stream with nothing unread, a reset, or a socket closed already.
    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) ended.push_back(socket);
  }
  for (QTcpSocket* socket : ended) {
    forget(socket);
    socket->abort();
  }
}

QTcpSocket* ConnectionGuard::leastRecent(const QString& owner, bool idleOnly) const {
  QTcpSocket* chosen = nullptr;
  const Connection* best = nullptr;
  for (const auto& [socket, c] : open_) {
    if ((idleOnly && c.busy) || (!owner.isEmpty() && c.client != owner)) continue;
    if (!best || (best->busy && !c.busy) || (best->busy == c.busy && c.lastUse < best->lastUse)) {
      best = &c;
      chosen = socket;
    }
  }
  return chosen;
}

bool ConnectionGuard::admit(const QString& client) {
  if (static_cast<int>(open_.size()) >= limits_.maxConnections) releaseEnded();
  if (static_cast<int>(open_.size()) < limits_.maxConnections) return true;
  const auto held = perClient_.find(client);
  const int own = held == perClient_.end() ? 0 : held->second;
  QTcpSocket* chosen = nullptr;
  if (own < shareOf(client)) {
    // The client holding the most, when that is more than this one would
    // hold with the new connection, gives up the connection it used longest
    // ago: an idle one, or beyond its share one in the middle of a request.
    QString victim;
    int most = 0;
    for (const auto& [key, count] : perClient_) {
      if (count > most) {
        victim = key;
        most = count;
      }
    }
    if (most > own + 1) chosen = leastRecent(victim, most <= shareOf(victim));
  }
  // Nobody holds more: a client not served at all yet takes the place of the
  // longest-idle connection, whoever holds it; any other client that of a
  // connection idle for a while.
  if (!chosen) {
    QTcpSocket* idle = leastRecent(QString(), true);
    if (idle && (own == 0 || Clock::now() - open_.at(idle).lastUse >= std::chrono::milliseconds(limits_.idleGiveWayMs)))
      chosen = idle;
  }
  if (!chosen) return false;
  forget(chosen);
  chosen->abort();
  return true;
}

void ConnectionGuard::forget(QTcpSocket* socket) {
  const auto it = open_.find(socket);
  if (it == open_.end()) return;
  if (--perClient_[it->second.client] <= 0) perClient_.erase(it->second.client);
  open_.erase(it);
}

void ConnectionGuard::incomingConnection(qintptr socketDescriptor) {
  auto* socket = new QTcpSocket(this);
  if (!socket->setSocketDescriptor(socketDescriptor)) {
    delete socket;
    return;
  }
  const QString client = clientKey(socket->peerAddress());
  if (!admit(client)) {
    socket->abort();
    socket->deleteLater();
    return;
  }
  open_[socket] = Connection{client, false, Clock::now()};
  ++perClient_[client];
  connect(socket, &QObject::destroyed, this, [this, socket] { forget(socket); });

  // Busy from the first bytes of a request to the first bytes of its
  // answer; an idle connection is the first to give way to another client.
  // (The connection's time-outs are kept by the connection itself, which
  // knows when a request is complete and when its answer is waiting.)
  connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
    if (auto it = open_.find(socket); it != open_.end() && !it->second.busy) {
      it->second.busy = true;
      it->second.lastUse = Clock::now();
    }
  });
  connect(socket, &QTcpSocket::bytesWritten, socket, [this, socket](qint64) {
    if (auto it = open_.find(socket); it != open_.end()) {
      it->second.busy = false;
      it->second.lastUse = Clock::now();
    }
  });
  addPendingConnection(socket);
}

}  // namespace dkx::web
