#pragma once
// One client connection of the web page: reads one request at a time (with
// size limits), hands it to the handler, and takes the next request only
// once the answer to this one has been written out. An answer may come
// later than the handler's return (a picture drawn elsewhere, an action
// that waits for the printing to end). A file is sent in chunks as the
// client takes them, so a client that does not read holds only a few
// chunks of memory, never the file.
//
// Time-outs: a request must arrive whole within kRequestTimeoutMs of its
// first byte, and a connection that waits for a request, or whose client
// takes nothing of an answer, is cut after kIdleTimeoutMs. While the server
// works on a request (a preview, an action waiting for the printing) no
// time-out runs: that wait is the server's, bounded by its own work.
#include <functional>
#include <memory>

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include "web/HttpRequest.h"

class QTcpSocket;

namespace dkx::web {

class OpenedFile;

class HttpConnection : public QObject {
  Q_OBJECT

 public:
  using Handler = std::function<void(HttpConnection*, const HttpRequest&)>;
  // Asked once a request's head is in, when its body is to be larger than
  // kMaxBodyBytes (an upload): whether the body is worth keeping. A request
  // refused has its body read and dropped as it comes, and reaches the
  // handler with an empty body, so the handler's refusal is the answer; one
  // that asked for "100 Continue" gets that answer at once instead.
  using BodyAdmission = std::function<bool(const HttpRequest& head)>;

  static constexpr qint64 kMaxHeadBytes = 32 * 1024;   // request line and headers
  static constexpr qint64 kMaxBodyBytes = 64 * 1024;
  // The one request that carries a file (a POST to the upload path the
  // server names) may bring this much; every other keeps to kMaxBodyBytes.
  static constexpr qint64 kMaxUploadBytes = 2 * 1024 * 1024;
  static constexpr qint64 kChunkBytes = 64 * 1024;     // read from a file at a time
  static constexpr qint64 kMaxQueuedBytes = 256 * 1024;  // written but not yet taken by the client
  static constexpr int kRequestTimeoutMs = 10000;
  static constexpr int kIdleTimeoutMs = 15000;

  // Takes the socket over (it becomes a child).
  HttpConnection(QTcpSocket* socket, Handler handler, QObject* parent = nullptr);
  // The path of the one request that may bring up to kMaxUploadBytes (a
  // POST to it, with or without a query), and whether its body is kept.
  // Without them, every request keeps to kMaxBodyBytes and every body
  // within its limit is kept.
  void setUpload(QByteArray path, BodyAdmission admission) {
    uploadPath_ = std::move(path);
    admission_ = std::move(admission);
  }
  ~HttpConnection() override;

  // The answer to the request in flight: head is the status line and the
  // header lines with the empty line that ends them; then body, then the
  // file's first fileBytes bytes. Ignored when no request waits for one.
  // close ends the connection once the answer is out.
  void answer(const QByteArray& head, const QByteArray& body, std::shared_ptr<OpenedFile> file = nullptr,
              qint64 fileBytes = 0, bool close = false);
  // "HTTP/1.1 404 Not Found" and its line end.
  static QByteArray StatusLine(int status);
  // Whether a request has been taken and not yet answered.
  bool waitingForAnswer() const { return state_ == State::Handling; }

 signals:
  // The connection has ended; the object is deleted soon after.
  void closed();

 private:
  enum class State { Reading, Handling, Writing, Closing, Closed };

  void readRequests();
  // Whether bytes begin with the request line of an upload ("POST
  // <path>?..." or "POST <path> ").
  bool uploadStart(const QByteArray& bytes) const;
  // A refusal that ends the connection (the request could not be read).
  void refuse(int status, const char* reason);
  void sendMore();
  void finishAnswer();
  // While a request is handled and answered, nothing more is read from the
  // client: the next request waits in the kernel, and a client that has
  // closed its sending side after its request (a half-close) still gets
  // the answer.
  void holdReading(bool hold);
  void end();

  QTcpSocket* socket_;
  QTimer timer_;               // the time-out of the current phase
  bool arriving_ = false;      // a request's first bytes are in, the request time-out runs
  Handler handler_;
  State state_ = State::Reading;
  QByteArray buffer_;          // received, not yet taken up
  bool continueSent_ = false;  // "100 Continue" for the request being read
  QByteArray uploadPath_;
  BodyAdmission admission_;
  bool admissionAsked_ = false;  // for the request being read
  bool dropBody_ = false;        // its body is not kept
  qint64 droppedBytes_ = 0;      // of its body, read and dropped so far
  bool closeAfter_ = false;
  bool headOnly_ = false;      // the request in flight is a HEAD
  bool holding_ = false;       // reading is held (see holdReading)
  std::shared_ptr<OpenedFile> file_;
  qint64 fileOffset_ = 0;
  qint64 fileEnd_ = 0;
};

}  // namespace dkx::web
