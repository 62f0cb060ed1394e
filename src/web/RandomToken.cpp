/*
 * Fills the 32 bytes as eight 32-bit words from the system generator and encodes them without
 * characters that need escaping.
 */
#include "web/RandomToken.h"

#include <QRandomGenerator>

namespace dkx::web {

QByteArray RandomToken() {
  QByteArray bytes(32, '\0');
  QRandomGenerator::system()->generate(reinterpret_cast<quint32*>(bytes.data()),
                                       reinterpret_cast<quint32*>(bytes.data() + bytes.size()));
  return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

}  // namespace dkx::web
