#pragma once
// The listening socket of the web page, with the limits a server on a shared
// network needs: a cap on open connections, a size limit for one request,
// and time-outs for clients that send too slowly or sit idle. It only cuts
// connections; the HTTP library reads and answers them.
#include <QTcpServer>

namespace dkx::web {

struct ConnectionLimits {
  int maxConnections = 64;
  qint64 maxRequestBytes = 64 * 1024;  // request line, headers and body of one request
  int requestTimeoutMs = 10000;        // from the first byte of a request to its answer
  int idleTimeoutMs = 30000;           // an open connection without a request
};

class ConnectionGuard : public QTcpServer {
  Q_OBJECT

 public:
  explicit ConnectionGuard(ConnectionLimits limits, QObject* parent = nullptr);
  int openConnections() const { return open_; }

 protected:
  void incomingConnection(qintptr socketDescriptor) override;

 private:
  ConnectionLimits limits_;
  int open_ = 0;
};

}  // namespace dkx::web
