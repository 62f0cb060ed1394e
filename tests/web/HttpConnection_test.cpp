// The page's connections over real loopback sockets: an answer the server
// works on for longer than a request may take to arrive (an action waiting
// for a long print request) still reaches its client; an upload whose body
// is not admitted reaches the handler without it, and the requests behind it
// stay whole; an answer's pieces are sent without waiting for the client's
// acknowledgement of the piece before. (That half a request is cut is shown
// against the real server in test_api.)
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

#include <string>
#include <vector>

#include "support/GuiTestApp.h"
#include "web/ConnectionGuard.h"
#include "web/HttpConnection.h"

namespace dkx::web {
namespace {

// The same application object as the preview tests of this program, which
// draw and so need a GUI application.
void App() { test::EnsureGuiApp(); }

// A listening guard whose connections answer every request after delayMs.
class DelayedServer {
 public:
  explicit DelayedServer(int delayMs) : guard_(ConnectionLimits{}) {
    App();
    EXPECT_TRUE(guard_.listen(QHostAddress::LocalHost, 0));
    QObject::connect(&guard_, &QTcpServer::newConnection, [this, delayMs] {
      while (QTcpSocket* socket = guard_.nextPendingConnection()) {
        new HttpConnection(
            socket,
            [delayMs](HttpConnection* connection, const HttpRequest&) {
              QPointer<HttpConnection> guarded(connection);
              QTimer::singleShot(delayMs, [guarded] {
                if (guarded) guarded->answer(HttpConnection::StatusLine(200) + "Content-Length: 2\r\n\r\n", "ok");
              });
            },
            &guard_);
      }
    });
  }
  quint16 port() const { return guard_.serverPort(); }

 private:
  ConnectionGuard guard_;
};

// Runs the event loop until done() or the time is up.
template <typename Done>
void RunUntil(Done done, int ms) {
  QElapsedTimer clock;
  clock.start();
  while (!done() && clock.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
}

TEST(HttpConnectionTest, AnAnswerTakingLongerThanTheRequestTimeOutStillReachesTheClient) {
  // Beyond the 10 s a request may take to arrive.
  constexpr int kWorkMs = 12000;
  DelayedServer server(kWorkMs);
  QTcpSocket client;
  client.connectToHost(QHostAddress::LocalHost, server.port());
  ASSERT_TRUE(client.waitForConnected(5000));
  client.write("POST /api/slots/1/pause HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\n{}");
  QByteArray answer;
  bool gone = false;
  QObject::connect(&client, &QTcpSocket::readyRead, [&] { answer += client.readAll(); });
  QObject::connect(&client, &QTcpSocket::disconnected, [&] { gone = true; });
  RunUntil([&] { return gone || answer.endsWith("\r\n\r\nok"); }, kWorkMs + 8000);
  EXPECT_TRUE(answer.startsWith("HTTP/1.1 200 OK\r\n")) << answer.constData();
  EXPECT_TRUE(answer.endsWith("ok")) << answer.constData();
  EXPECT_FALSE(gone) << "the connection was cut while the server worked on its request";
}

// Connections that answer every request at once and note what they got;
// uploads are admitted or not as told.
class RecordingServer {
 public:
  struct Seen {
    QByteArray path;
    qsizetype bodyBytes;
    bool operator==(const Seen&) const = default;
  };
  explicit RecordingServer(bool admit) : guard_(ConnectionLimits{}) {
    App();
    EXPECT_TRUE(guard_.listen(QHostAddress::LocalHost, 0));
    QObject::connect(&guard_, &QTcpServer::newConnection, [this, admit] {
      while (QTcpSocket* socket = guard_.nextPendingConnection()) {
        auto* connection = new HttpConnection(
            socket,
            [this](HttpConnection* c, const HttpRequest& request) {
              seen.push_back({request.url().path().toUtf8(), request.body().size()});
              c->answer(HttpConnection::StatusLine(200) + "Content-Length: 2\r\n\r\n", "ok");
            },
            &guard_);
        connection->setUpload("/api/graphics", [this, admit](const HttpRequest&) {
          ++asked;
          return admit;
        });
      }
    });
  }
  quint16 port() const { return guard_.serverPort(); }
  std::vector<Seen> seen;
  int asked = 0;

 private:
  ConnectionGuard guard_;
};

QByteArray UploadHead(qint64 length, bool expectContinue) {
  return "POST /api/graphics?name=a.bmp HTTP/1.1\r\nHost: x\r\n" +
         QByteArray(expectContinue ? "Expect: 100-continue\r\n" : "") +
         "Content-Length: " + QByteArray::number(length) + "\r\n\r\n";
}

TEST(HttpConnectionTest, AnUploadBodyIsKeptOnlyWhenAdmittedAndTheNextRequestStaysWhole) {
  constexpr qint64 kBody = 1024 * 1024;
  const QByteArray body(kBody, 'x');
  for (const bool admit : {false, true}) {
    SCOPED_TRACE(admit ? "admitted" : "refused");
    RecordingServer server(admit);
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, server.port());
    ASSERT_TRUE(client.waitForConnected(5000));
    // The body in pieces, the next request right behind its last byte.
    client.write(UploadHead(kBody, false) + body.left(100000));
    RunUntil([&] { return server.asked > 0; }, 10000);
    client.write(body.mid(100000) + "GET /danach HTTP/1.1\r\nHost: x\r\n\r\n");
    QByteArray answer;
    QObject::connect(&client, &QTcpSocket::readyRead, [&] { answer += client.readAll(); });
    RunUntil([&] { return answer.count("200 OK") == 2; }, 20000);
    EXPECT_EQ(answer.count("200 OK"), 2) << answer.constData();
    EXPECT_EQ(server.asked, 1);
    const std::vector<RecordingServer::Seen> expected{{"/api/graphics", admit ? kBody : 0}, {"/danach", 0}};
    EXPECT_EQ(server.seen, expected);
  }
}

TEST(HttpConnectionTest, AnUploadWaitingFor100ContinueGetsItOnlyWhenAdmitted) {
  for (const bool admit : {false, true}) {
    SCOPED_TRACE(admit ? "admitted" : "refused");
    RecordingServer server(admit);
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, server.port());
    ASSERT_TRUE(client.waitForConnected(5000));
    client.write(UploadHead(512 * 1024, true));
    QByteArray answer;
    bool gone = false;
    QObject::connect(&client, &QTcpSocket::readyRead, [&] { answer += client.readAll(); });
    QObject::connect(&client, &QTcpSocket::disconnected, [&] { gone = true; });
    RunUntil([&] { return gone || answer.contains("\r\n\r\n"); }, 10000);
    if (admit) {
      EXPECT_TRUE(answer.startsWith("HTTP/1.1 100 Continue\r\n\r\n")) << answer.constData();
      EXPECT_TRUE(server.seen.empty());
    } else {
      // The final answer at once, and the connection ends with it.
      RunUntil([&] { return gone; }, 10000);
      EXPECT_TRUE(answer.startsWith("HTTP/1.1 200 OK\r\n")) << answer.constData();
      EXPECT_TRUE(gone);
      const std::vector<RecordingServer::Seen> expected{{"/api/graphics", 0}};
      EXPECT_EQ(server.seen, expected);
    }
  }
}

TEST(HttpConnectionTest, AnAnswerIsNotHeldBackUntilTheClientAcknowledgesItsHead) {
  // The head and the body leave as two writes; with the kernel's coalescing
  // on, a body under one segment would wait for the client's delayed
  // acknowledgement of the head. Read back from the socket itself.
  App();
  ConnectionGuard guard(ConnectionLimits{});
  ASSERT_TRUE(guard.listen(QHostAddress::LocalHost, 0));
  int noDelay = -1;
  QObject::connect(&guard, &QTcpServer::newConnection, [&] {
    while (QTcpSocket* socket = guard.nextPendingConnection()) {
      new HttpConnection(
          socket, [](HttpConnection* c, const HttpRequest&) {
            c->answer(HttpConnection::StatusLine(200) + "Content-Length: 2\r\n\r\n", "ok");
          },
          &guard);
      int value = 0;
      socklen_t size = sizeof value;
      if (::getsockopt(static_cast<int>(socket->socketDescriptor()), IPPROTO_TCP, TCP_NODELAY, &value, &size) == 0)
        noDelay = value;
    }
  });
  QTcpSocket client;
  client.connectToHost(QHostAddress::LocalHost, guard.serverPort());
  ASSERT_TRUE(client.waitForConnected(5000));
  client.write("GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n");
  QByteArray answer;
  QObject::connect(&client, &QTcpSocket::readyRead, [&] { answer += client.readAll(); });
  RunUntil([&] { return answer.endsWith("\r\n\r\nok"); }, 10000);
  EXPECT_TRUE(answer.endsWith("\r\n\r\nok")) << answer.constData();
  EXPECT_EQ(noDelay, 1) << "the connection's socket coalesces small writes (TCP_NODELAY off)";
}

}  // namespace
}  // namespace dkx::web
