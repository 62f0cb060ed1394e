#include "web/ConnectionGuard.h"

#include <memory>

#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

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

bool ConnectionGuard::admit(const QString& client) {
  if (static_cast<int>(open_.size()) < limits_.maxConnections) return true;
  const auto held = perClient_.find(client);
  const int own = held == perClient_.end() ? 0 : held->second;
  if (own >= shareOf(client)) return false;
  // The client holding the most beyond its share gives up the connection it
  // used longest ago, an idle one before one in the middle of a request.
  QString victim;
  int most = 0;
  for (const auto& [key, count] : perClient_) {
    if (count > shareOf(key) && count > most) {
      victim = key;
      most = count;
    }
  }
  if (victim.isEmpty()) return false;
  QTcpSocket* chosen = nullptr;
  const Connection* best = nullptr;
  for (const auto& [socket, c] : open_) {
    if (c.client != victim) continue;
    if (!best || (best->busy && !c.busy) || (best->busy == c.busy && c.lastUse < best->lastUse)) {
      best = &c;
      chosen = socket;
    }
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
  open_[socket] = Connection{client, false, ++useCounter_};
  ++perClient_[client];
  connect(socket, &QObject::destroyed, this, [this, socket] { forget(socket); });

  // One timer per connection: while a request is arriving it runs with the
  // request time-out, while the connection waits for the next request with
  // the idle time-out. Either ends the connection.
  auto* timer = new QTimer(socket);
  timer->setSingleShot(true);
  auto pending = std::make_shared<qint64>(0);  // bytes of the request not yet answered
  auto limit = std::make_shared<qint64>(limits_.maxRequestBytes);  // of the request arriving
  QPointer<QTcpSocket> guarded(socket);
  connect(timer, &QTimer::timeout, socket, [guarded] {
    if (guarded) guarded->abort();
  });
  // Connected before the HTTP library connects its own reader, so this runs
  // first on every arrival of data.
  connect(socket, &QTcpSocket::readyRead, socket, [this, socket, timer, pending, limit] {
    if (*pending == 0) {
      timer->start(limits_.requestTimeoutMs);
      *limit = limits_.uploadStart && limits_.uploadStart(socket->peek(64)) ? limits_.maxUploadBytes
                                                                             : limits_.maxRequestBytes;
      if (auto it = open_.find(socket); it != open_.end()) {
        it->second.busy = true;
        it->second.lastUse = ++useCounter_;
      }
    }
    *pending += socket->bytesAvailable();
    if (*pending > *limit) {
      // The data is dropped here, so the library's reader that comes next
      // finds nothing; the connection ends once this signal is through.
      timer->stop();
      socket->readAll();
      QMetaObject::invokeMethod(socket, &QAbstractSocket::abort, Qt::QueuedConnection);
    }
  });
  // An answer ends the request; the connection may wait for the next one.
  connect(socket, &QTcpSocket::bytesWritten, socket, [this, socket, timer, pending](qint64) {
    *pending = 0;
    if (auto it = open_.find(socket); it != open_.end()) it->second.busy = false;
    timer->start(limits_.idleTimeoutMs);
  });
  timer->start(limits_.idleTimeoutMs);
  addPendingConnection(socket);
}

}  // namespace dkx::web
