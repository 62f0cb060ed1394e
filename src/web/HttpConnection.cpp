#include "web/HttpConnection.h"

#include <algorithm>
#include <string_view>

#include <QTcpSocket>

#include "web/OpenedFile.h"

namespace dkx::web {

namespace {

bool TokenChar(char c) {
  if (c >= '0' && c <= '9') return true;
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool Token(const QByteArray& s) {
  if (s.isEmpty()) return false;
  for (char c : s)
    if (!TokenChar(c)) return false;
  return true;
}

// A value without control characters but the tab.
bool PlainValue(const QByteArray& s) {
  for (char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if ((u < 0x20 && c != '\t') || u == 0x7f) return false;
  }
  return true;
}

// A field value without the blanks around it: spaces and tabs only. Other
// white space (VT, FF, CR) stays and makes the value invalid, as another
// reader of the same bytes may not take it for white space.
QByteArray WithoutBlanks(const QByteArray& s) {
  qsizetype from = 0;
  qsizetype to = s.size();
  while (from < to && (s[from] == ' ' || s[from] == '\t')) ++from;
  while (to > from && (s[to - 1] == ' ' || s[to - 1] == '\t')) --to;
  return s.mid(from, to - from);
}

bool HasToken(const QByteArray& list, const char* token) {
  for (const QByteArray& part : list.split(','))
    if (part.trimmed().compare(token, Qt::CaseInsensitive) == 0) return true;
  return false;
}

}  // namespace

QByteArray HttpConnection::StatusLine(int status) {
  static const QPair<int, const char*> kReasons[] = {
      {100, "Continue"},
      {200, "OK"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {409, "Conflict"},
      {411, "Length Required"},
      {413, "Content Too Large"},
      {415, "Unsupported Media Type"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Content"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {503, "Service Unavailable"},
      {505, "HTTP Version Not Supported"},
      {507, "Insufficient Storage"}};
  const char* reason = "Status";
  for (const auto& [code, text] : kReasons)
    if (code == status) reason = text;
  return "HTTP/1.1 " + QByteArray::number(status) + " " + reason + "\r\n";
}

bool HttpConnection::uploadStart(const QByteArray& bytes) const {
  if (uploadPath_.isEmpty()) return false;
  const QByteArray line = "POST " + uploadPath_;
  return bytes.size() > line.size() && bytes.startsWith(line) &&
         (bytes[line.size()] == '?' || bytes[line.size()] == ' ');
}

HttpConnection::HttpConnection(QTcpSocket* socket, Handler handler, QObject* parent)
    : QObject(parent), socket_(socket), handler_(std::move(handler)) {
  socket_->setParent(this);
  // What the client sends ahead stays in the kernel's buffers, not here.
  socket_->setReadBufferSize(kMaxHeadBytes + kMaxBodyBytes);
  // An answer leaves in pieces (head, body, file chunks). Otherwise the
  // kernel holds a short piece until the client has acknowledged the one
  // before, and a client waiting for the rest acknowledges only after its
  // delay (40 ms on Linux): every such answer would come that much late.
  socket_->setSocketOption(QAbstractSocket::LowDelayOption, 1);
  timer_.setSingleShot(true);
  connect(&timer_, &QTimer::timeout, this, [this] { socket_->abort(); });
  timer_.start(kIdleTimeoutMs);
  connect(socket_, &QTcpSocket::readyRead, this, &HttpConnection::readRequests);
  connect(socket_, &QTcpSocket::bytesWritten, this, &HttpConnection::sendMore);
  connect(socket_, &QTcpSocket::disconnected, this, &HttpConnection::end);
  if (socket_->state() != QAbstractSocket::ConnectedState) {
    QMetaObject::invokeMethod(this, &HttpConnection::end, Qt::QueuedConnection);
    return;
  }
  if (socket_->bytesAvailable() > 0)
    QMetaObject::invokeMethod(this, &HttpConnection::readRequests, Qt::QueuedConnection);
}

HttpConnection::~HttpConnection() = default;

void HttpConnection::readRequests() {
  if (state_ != State::Reading) return;
  // An upload may fill the buffer further once its request line is in.
  auto room = [this] {
    return kMaxHeadBytes + (uploadStart(buffer_) ? kMaxUploadBytes : kMaxBodyBytes) + 4 - buffer_.size();
  };
  for (qint64 r = room(); r > 0 && socket_->bytesAvailable() > 0; r = room()) buffer_ += socket_->read(r);
  // Empty lines ahead of a request are allowed.
  while (buffer_.startsWith("\r\n")) buffer_.remove(0, 2);
  if (!buffer_.isEmpty() && !arriving_) {
    arriving_ = true;
    timer_.start(kRequestTimeoutMs);
  }
  const qsizetype headEnd = buffer_.indexOf("\r\n\r\n");
  if (headEnd < 0 || headEnd > kMaxHeadBytes) {
    if (buffer_.size() > kMaxHeadBytes) refuse(431, "Kopfzeilen zu lang");
    return;
  }
  const QList<QByteArray> lines = buffer_.left(headEnd).split('\n');
  QList<QByteArray> requestLine = lines[0].chopped(lines[0].endsWith('\r') ? 1 : 0).split(' ');
  if (lines.size() > 1 && !lines[0].endsWith('\r')) return refuse(400, "Zeilenende");
  if (requestLine.size() != 3 || !Token(requestLine[0])) return refuse(400, "Anfragezeile");
  const QByteArray& version = requestLine[2];
  if (version != "HTTP/1.1" && version != "HTTP/1.0") return refuse(400, "HTTP-Version");
  const QByteArray& target = requestLine[1];
  if (!target.startsWith('/') || !PlainValue(target)) return refuse(400, "Ziel");
  const QUrl url = QUrl::fromEncoded(target);
  if (!url.isValid()) return refuse(400, "Ziel");

  QList<QPair<QByteArray, QByteArray>> headers;
  QByteArray length;
  int hosts = 0;
  for (qsizetype i = 1; i < lines.size(); ++i) {
    QByteArray line = lines[i];
    if (!line.endsWith('\r') && i + 1 < lines.size()) return refuse(400, "Zeilenende");
    if (line.endsWith('\r')) line.chop(1);
    const qsizetype colon = line.indexOf(':');
    if (colon <= 0) return refuse(400, "Kopfzeile");
    const QByteArray name = line.left(colon);
    const QByteArray value = WithoutBlanks(line.mid(colon + 1));
    // Continued lines and names with spaces are old forms a proxy may read
    // otherwise than this server.
    if (!Token(name) || !PlainValue(value)) return refuse(400, "Kopfzeile");
    if (name.compare("Transfer-Encoding", Qt::CaseInsensitive) == 0) return refuse(400, "Transfer-Encoding");  // bodies come with a length only
    if (name.compare("Host", Qt::CaseInsensitive) == 0 && ++hosts > 1) return refuse(400, "Host");
    if (name.compare("Content-Length", Qt::CaseInsensitive) == 0) {
      if (!length.isNull() && length != value) return refuse(400, "Content-Length");
      length = value;
    }
    headers.append({name, value});
  }
  // HTTP/1.1 names the server in exactly one Host line.
  if (version == "HTTP/1.1" && hosts != 1) return refuse(400, "Host");
  qint64 bodyBytes = 0;
  if (!length.isNull()) {
    bool ok = !length.isEmpty() && length.size() <= 12;
    for (char c : length) ok = ok && c >= '0' && c <= '9';
    if (!ok) return refuse(400, "Content-Length");
    bodyBytes = length.toLongLong();
    if (bodyBytes > (uploadStart(buffer_) ? kMaxUploadBytes : kMaxBodyBytes)) return refuse(413, "Inhalt zu groß");
  }
  const qsizetype bodyStart = headEnd + 4;
  const auto method = HttpRequest::MethodOf(requestLine[0]);
  bool expectsContinue = false;
  for (const auto& [name, value] : headers)
    if (name.compare("Expect", Qt::CaseInsensitive) == 0 && value.compare("100-continue", Qt::CaseInsensitive) == 0)
      expectsContinue = true;
  if (bodyBytes > kMaxBodyBytes && admission_ && !admissionAsked_) {
    admissionAsked_ = true;
    dropBody_ = !admission_(HttpRequest(method, url, headers, {}, socket_->peerAddress(), this));
  }
  // A body not kept is counted off as it arrives; what follows it stays.
  qint64 keptBytes = bodyBytes;
  if (dropBody_) {
    const qint64 drop = std::min<qint64>(buffer_.size() - bodyStart, bodyBytes - droppedBytes_);
    buffer_.remove(bodyStart, drop);
    droppedBytes_ += drop;
    keptBytes = 0;
    // A client waiting for "100 Continue" sends nothing more: it gets the
    // answer now, and the connection ends with it.
    if (droppedBytes_ < bodyBytes && !expectsContinue) return;
  } else if (buffer_.size() < bodyStart + bodyBytes) {
    if (!continueSent_ && expectsContinue) {
      socket_->write(StatusLine(100) + "\r\n");
      continueSent_ = true;
    }
    return;
  }
  HttpRequest request(method, url, headers, buffer_.mid(bodyStart, keptBytes), socket_->peerAddress(), this);
  buffer_.remove(0, bodyStart + keptBytes);
  const bool cutShort = dropBody_ && droppedBytes_ < bodyBytes;
  continueSent_ = false;
  admissionAsked_ = false;
  dropBody_ = false;
  droppedBytes_ = 0;
  const QByteArray connection = request.value("Connection");
  closeAfter_ = cutShort ||
                (version == "HTTP/1.0" ? !HasToken(connection, "keep-alive") : HasToken(connection, "close"));
  headOnly_ = request.method() == HttpRequest::Method::Head;
  state_ = State::Handling;
  arriving_ = false;
  timer_.stop();
  holdReading(true);
  handler_(this, request);
}

void HttpConnection::refuse(int status, const char*) {
  if (state_ != State::Reading) return;
  state_ = State::Closing;
  buffer_.clear();
  socket_->write(StatusLine(status) + "Content-Length: 0\r\nConnection: close\r\n\r\n");
  socket_->disconnectFromHost();
}

void HttpConnection::answer(const QByteArray& head, const QByteArray& body, std::shared_ptr<OpenedFile> file,
                            qint64 fileBytes, bool close) {
  if (state_ != State::Handling) return;
  state_ = State::Writing;
  closeAfter_ = closeAfter_ || close;
  timer_.start(kIdleTimeoutMs);
  socket_->write(head);
  if (!headOnly_) {
    socket_->write(body);
    if (file && fileBytes > 0) {
      file_ = std::move(file);
      fileOffset_ = 0;
      fileEnd_ = fileBytes;
    }
  }
  sendMore();
}

void HttpConnection::sendMore() {
  if (state_ != State::Writing) return;
  timer_.start(kIdleTimeoutMs);  // the client took something
  while (file_ && fileOffset_ < fileEnd_ && socket_->bytesToWrite() < kMaxQueuedBytes) {
    const QByteArray chunk = file_->read(fileOffset_, std::min(kChunkBytes, fileEnd_ - fileOffset_));
    if (chunk.isEmpty()) {
      // The file has become shorter than the length announced: the client
      // must not take what came as the whole file.
      file_.reset();
      socket_->abort();
      return;
    }
    socket_->write(chunk);
    fileOffset_ += chunk.size();
  }
  if (file_ && fileOffset_ >= fileEnd_) file_.reset();
  if (!file_ && socket_->bytesToWrite() == 0) finishAnswer();
}

void HttpConnection::finishAnswer() {
  if (closeAfter_) {
    state_ = State::Closing;
    socket_->disconnectFromHost();
    return;
  }
  state_ = State::Reading;
  holdReading(false);
  timer_.start(kIdleTimeoutMs);
  // The next request may be waiting in the buffer already; no new data
  // would announce it.
  QMetaObject::invokeMethod(this, &HttpConnection::readRequests, Qt::QueuedConnection);
}

void HttpConnection::holdReading(bool hold) {
  if (hold == holding_) return;
  holding_ = hold;
  // The socket stops reading once its buffer is full: a buffer of one byte
  // holding a byte of this object's own. Reading stays with the kernel, so
  // an end of the client's sending side is not taken up (and the socket not
  // closed with it) before the answer is out.
  if (hold) {
    socket_->ungetChar('\0');
    socket_->setReadBufferSize(1);
  } else {
    socket_->getChar(nullptr);  // that byte, first in the buffer
    socket_->setReadBufferSize(kMaxHeadBytes + kMaxBodyBytes);
  }
}

void HttpConnection::end() {
  if (state_ == State::Closed) return;
  state_ = State::Closed;
  timer_.stop();
  file_.reset();
  emit closed();
  deleteLater();
}

}  // namespace dkx::web
