#pragma once
// Values of response header lines built from outside data (file names). A
// header value ends at CR or LF, so any control character in it would let
// a file name write header lines of its own; these builders never give one.
#include <QByteArray>
#include <QString>

namespace dkx::web {

// "attachment; filename=\"...\"" with an ASCII fallback name (control
// characters, quotes, backslashes and non-ASCII characters replaced by "_"),
// plus "filename*=UTF-8''..." (percent-encoded) when the fallback is not the
// name itself, as RFC 6266 and RFC 8187 describe.
QByteArray AttachmentDisposition(const QString& fileName);

// value with every control character (below 0x20 and 0x7F) replaced by a
// blank: the last guard before a value goes on the wire.
QByteArray HeaderSafe(const QByteArray& value);

}  // namespace dkx::web
