// The cap on the page's connections over real loopback sockets: a connection
// its client has closed gives its place to the next one even before the
// event loop has taken up its end, while live idle connections keep theirs.
// (The shares of several clients are shown against the real server in
// test_shares.)
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTcpSocket>

#include <vector>

#include "support/GuiTestApp.h"
#include "web/ConnectionGuard.h"

namespace dkx::web {
namespace {

// A plain client socket, connected before the server has accepted it.
int Connect(quint16 port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Whether the server has closed or cut the client's connection: it becomes
// readable with nothing to read.
bool CutByServer(int fd, int waitMs) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, waitMs) <= 0) return false;
  char byte = 0;
  return ::recv(fd, &byte, 1, MSG_DONTWAIT) <= 0;
}

TEST(ConnectionGuardTest, AClosedConnectionGivesItsPlaceBeforeTheLoopTakesUpItsEnd) {
  test::EnsureGuiApp();
  ConnectionLimits limits;
  limits.maxConnections = 2;
  ConnectionGuard guard(limits);
  ASSERT_TRUE(guard.listen(QHostAddress::LocalHost, 0));
  std::vector<QTcpSocket*> accepted;
  QObject::connect(&guard, &QTcpServer::newConnection, [&] {
    while (QTcpSocket* socket = guard.nextPendingConnection()) accepted.push_back(socket);
  });

  const int first = Connect(guard.serverPort());
  const int second = Connect(guard.serverPort());
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  QElapsedTimer clock;
  clock.start();
  while (guard.openConnections() < 2 && clock.elapsed() < 10000)
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  ASSERT_EQ(guard.openConnections(), 2);

  // The first client goes; the next one arrives before any event is run, so
  // the server meets it with the first still on its books.
  ::close(first);
  const int third = Connect(guard.serverPort());
  ASSERT_GE(third, 0);
  ASSERT_TRUE(guard.waitForNewConnection(5000));
  EXPECT_EQ(guard.openConnections(), 2);
  EXPECT_FALSE(CutByServer(third, 200)) << "refused although a place had been given up";

  // Live idle connections keep their places: one more is refused.
  const int fourth = Connect(guard.serverPort());
  ASSERT_GE(fourth, 0);
  ASSERT_TRUE(guard.waitForNewConnection(5000));
  EXPECT_TRUE(CutByServer(fourth, 2000)) << "a connection beyond the cap was kept";
  EXPECT_FALSE(CutByServer(second, 0));
  EXPECT_FALSE(CutByServer(third, 0));
  EXPECT_EQ(guard.openConnections(), 2);

  for (int fd : {second, third, fourth}) ::close(fd);
}

}  // namespace
}  // namespace dkx::web
