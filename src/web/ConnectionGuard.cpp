#include "web/ConnectionGuard.h"

#include <memory>

#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

namespace dkx::web {

ConnectionGuard::ConnectionGuard(ConnectionLimits limits, QObject* parent) : QTcpServer(parent), limits_(limits) {}

void ConnectionGuard::incomingConnection(qintptr socketDescriptor) {
  auto* socket = new QTcpSocket(this);
  if (!socket->setSocketDescriptor(socketDescriptor)) {
    delete socket;
    return;
  }
  if (open_ >= limits_.maxConnections) {
    socket->abort();
    socket->deleteLater();
    return;
  }
  ++open_;
  connect(socket, &QObject::destroyed, this, [this] { --open_; });

  // One timer per connection: while a request is arriving it runs with the
  // request time-out, while the connection waits for the next request with
  // the idle time-out. Either ends the connection.
  auto* timer = new QTimer(socket);
  timer->setSingleShot(true);
  auto pending = std::make_shared<qint64>(0);  // bytes of the request not yet answered
  QPointer<QTcpSocket> guarded(socket);
  connect(timer, &QTimer::timeout, socket, [guarded] {
    if (guarded) guarded->abort();
  });
  // Connected before the HTTP library connects its own reader, so this runs
  // first on every arrival of data.
  connect(socket, &QTcpSocket::readyRead, socket, [this, socket, timer, pending] {
    if (*pending == 0) timer->start(limits_.requestTimeoutMs);
    *pending += socket->bytesAvailable();
    if (*pending > limits_.maxRequestBytes) {
      // The data is dropped here, so the library's reader that comes next
      // finds nothing; the connection ends once this signal is through.
      timer->stop();
      socket->readAll();
      QMetaObject::invokeMethod(socket, &QAbstractSocket::abort, Qt::QueuedConnection);
    }
  });
  // An answer ends the request; the connection may wait for the next one.
  connect(socket, &QTcpSocket::bytesWritten, socket, [this, timer, pending](qint64) {
    *pending = 0;
    timer->start(limits_.idleTimeoutMs);
  });
  timer->start(limits_.idleTimeoutMs);
  addPendingConnection(socket);
}

}  // namespace dkx::web
