#pragma once
// One HTTP request as the web page's connections read it: the method, the
// target as a URL, the header lines, the body and the client's address.
#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QUrl>
#include <QUrlQuery>

namespace dkx::web {

class HttpConnection;

class HttpRequest {
 public:
  enum class Method { Unknown, Get, Head, Post, Put, Delete, Options, Patch, Trace, Connect };

  HttpRequest() = default;
  HttpRequest(Method method, QUrl url, QList<QPair<QByteArray, QByteArray>> headers, QByteArray body,
              QHostAddress remoteAddress, HttpConnection* connection = nullptr);

  // The method of a request line's first word (case as sent); Unknown for others.
  static Method MethodOf(const QByteArray& word);

  Method method() const { return method_; }
  const QUrl& url() const { return url_; }
  QUrlQuery query() const { return QUrlQuery(url_); }
  // The header lines in the order sent, names as sent.
  const QList<QPair<QByteArray, QByteArray>>& headers() const { return headers_; }
  // The value of the first header of that name (compared ignoring case).
  QByteArray value(const QByteArray& name) const;
  const QByteArray& body() const { return body_; }
  const QHostAddress& remoteAddress() const { return remoteAddress_; }
  // The connection the request came on, to answer it later; null once the
  // client has gone.
  HttpConnection* connection() const;

 private:
  Method method_ = Method::Unknown;
  QUrl url_;
  QList<QPair<QByteArray, QByteArray>> headers_;
  QByteArray body_;
  QHostAddress remoteAddress_;
  QPointer<QObject> connection_;
};

}  // namespace dkx::web
