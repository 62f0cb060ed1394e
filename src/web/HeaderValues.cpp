#include "web/HeaderValues.h"

#include <QList>

namespace dkx::web {

namespace {

bool IsControl(char32_t c) { return c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0); }

// RFC 8187 attr-char: the characters a value of filename* carries as they are.
bool IsAttrChar(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '!': case '#': case '$': case '&': case '+': case '-': case '.':
    case '^': case '_': case '`': case '|': case '~':
      return true;
    default:
      return false;
  }
}

}  // namespace

QByteArray AttachmentDisposition(const QString& fileName) {
  // Control characters go in both forms: a browser would only turn them
  // into something else on saving.
  QString name;
  for (char32_t c : fileName.toUcs4()) {
    if (IsControl(c)) name += QLatin1Char('_');
    else name += QString::fromUcs4(&c, 1);
  }
  QByteArray ascii;
  for (char32_t c : name.toUcs4()) ascii += c < 0x80 && c != '"' && c != '\\' ? static_cast<char>(c) : '_';
  QByteArray value = "attachment; filename=\"" + ascii + "\"";
  if (ascii != name.toUtf8()) {
    value += "; filename*=UTF-8''";
    for (unsigned char c : name.toUtf8()) {
      if (IsAttrChar(c)) {
        value += static_cast<char>(c);
      } else {
        value += '%';
        value += QByteArray::number(c, 16).rightJustified(2, '0').toUpper();
      }
    }
  }
  return value;
}

QByteArray HeaderSafe(const QByteArray& value) {
  QByteArray out = value;
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  return out;
}

}  // namespace dkx::web
