// The page's connections over real loopback sockets: an answer the server
// works on for longer than a request may take to arrive (an action waiting
// for a long print request) still reaches its client. (That half a request
// is cut is shown against the real server in test_api.)
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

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

}  // namespace
}  // namespace dkx::web
