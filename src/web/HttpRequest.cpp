/*
 * Holds what was read of one request and looks things up in it; both lookups are linear scans,
 * with a fallback when nothing fits.
 */
#include "web/HttpRequest.h"

#include "web/HttpConnection.h"

namespace dkx::web {

HttpRequest::HttpRequest(Method method, QUrl url, QList<QPair<QByteArray, QByteArray>> headers, QByteArray body,
                         QHostAddress remoteAddress, HttpConnection* connection)
    : method_(method),
      url_(std::move(url)),
      headers_(std::move(headers)),
      body_(std::move(body)),
      remoteAddress_(std::move(remoteAddress)),
      connection_(connection) {}

// The pointer is kept as QPointer<QObject> because the header only forward-declares
// HttpConnection, so the cast back belongs here, where the full type is known.
HttpConnection* HttpRequest::connection() const { return static_cast<HttpConnection*>(connection_.data()); }

HttpRequest::Method HttpRequest::MethodOf(const QByteArray& word) {
  static const QPair<const char*, Method> kMethods[] = {
      {"GET", Method::Get},         {"HEAD", Method::Head},       {"POST", Method::Post},
      {"PUT", Method::Put},         {"DELETE", Method::Delete},   {"OPTIONS", Method::Options},
      {"PATCH", Method::Patch},     {"TRACE", Method::Trace},     {"CONNECT", Method::Connect}};
  // The comparison is exact: "GET" gives Get, "get" gives Unknown.
  for (const auto& [name, method] : kMethods)
    if (word == name) return method;
  return Method::Unknown;
}

QByteArray HttpRequest::value(const QByteArray& name) const {
  for (const auto& [key, v] : headers_)
    if (key.compare(name, Qt::CaseInsensitive) == 0) return v;
  // A missing header and one sent with an empty value both come out empty; a caller that must tell
  // them apart has to go through headers().
  return {};
}

}  // namespace dkx::web
