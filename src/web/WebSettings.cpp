/*
 * Turns one section of the configuration file into checked settings for the web page, and makes,
 * stores and checks the hash of its password. Values that cannot be used are replaced by defaults
 * while reading, so callers get a port and a session length within range. HashPassword and
 * VerifyPassword both go through Derive; the stored string carries scheme, iterations and salt, so
 * a check can repeat the derivation with the values the hash was made with.
 */
#include "web/WebSettings.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <stdexcept>

#include <QByteArray>
#include <QHostAddress>
#include <QList>

#include "platform/IniFile.h"

namespace dkx::web {

namespace {

constexpr int kIterations = 310000;  // the current recommendation for PBKDF2-HMAC-SHA256
// Bounds for the count in a stored hash, so that an edited entry cannot keep a login check
// computing without end. kIterations must stay between them, or VerifyPassword would refuse new
// hashes.
constexpr int kMinIterations = 10000;
constexpr int kMaxIterations = 10000000;
constexpr int kSaltBytes = 16;
// VerifyPassword refuses keys of another length, so changing this makes every stored hash invalid.
constexpr int kKeyBytes = 32;
constexpr const char* kScheme = "pbkdf2-sha256";

// Throws when OpenSSL fails, so the zero-filled key is never handed on as a result.
QByteArray Derive(const std::string& password, const QByteArray& salt, int iterations) {
  QByteArray key(kKeyBytes, '\0');
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                        reinterpret_cast<const unsigned char*>(salt.constData()), static_cast<int>(salt.size()),
                        iterations, EVP_sha256(), kKeyBytes, reinterpret_cast<unsigned char*>(key.data())) != 1)
    throw std::runtime_error("PBKDF2 nicht verfügbar");
  return key;
}

// CRYPTO_memcmp takes the same time wherever the bytes differ. The sizes are compared first
// because it reads the same length from both.
bool SameBytes(const QByteArray& a, const QByteArray& b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.constData(), b.constData(), static_cast<std::size_t>(a.size())) == 0;
}

}  // namespace

WebSettings ReadWebSettings(const std::string& iniPath, const std::string& section) {
  return ReadWebSettings(IniFile(iniPath), section);
}

WebSettings ReadWebSettings(const IniFile& ini, const std::string& section) {
  WebSettings s;
  s.active = ini.readBool(section, "Web-Aktiv", true);
  s.address = ini.readString(section, "Web-Adresse", s.address);
  if (s.address.empty()) s.address = "127.0.0.1";
  s.port = ini.readInteger(section, "Web-Port", kDefaultWebPort);
  if (s.port < 1 || s.port > 65535) s.port = kDefaultWebPort;
  s.passwordHash = ini.readString(section, "Web-Passwort", "");
  // "a, B" becomes "a  B", then "a B", and gives the names "a" and "b". Splitting an empty entry
  // still yields one empty part, which is skipped.
  for (const QByteArray& name : QByteArray::fromStdString(ini.readString(section, "Web-Hostnamen", ""))
                                    .replace(',', ' ')
                                    .simplified()
                                    .split(' '))
    if (!name.isEmpty()) s.hostNames.push_back(name.toLower().toStdString());
  const QString proxy = QString::fromStdString(ini.readString(section, "Web-Proxy", "")).trimmed();
  if (QHostAddress address; address.setAddress(proxy)) s.proxy = address.toString().toStdString();
  s.sessionSeconds = ini.readInteger(section, "Web-Sitzungsdauer", kDefaultSessionSeconds);
  // Out of range means the default, not the nearest bound: eight days give twelve hours.
  if (s.sessionSeconds < 1 || s.sessionSeconds > kMaxSessionSeconds) s.sessionSeconds = kDefaultSessionSeconds;
  return s;
}

void StoreWebPassword(const std::string& iniPath, const std::string& section, const std::string& password) {
  // An empty password is stored as an empty entry, not as the hash of an empty text.
  StoreWebPasswordHash(iniPath, section, password.empty() ? std::string() : HashPassword(password));
}

void StoreWebPasswordHash(const std::string& iniPath, const std::string& section, const std::string& hash) {
  IniFile ini(iniPath);
  ini.writeString(section, "Web-Passwort", hash);
  ini.save();
}

std::string HashPassword(const std::string& password) {
  QByteArray salt(kSaltBytes, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(salt.data()), kSaltBytes) != 1)
    throw std::runtime_error("Zufallszahlen nicht verfügbar");
  const QByteArray key = Derive(password, salt, kIterations);
  // Base64 contains no "$", so VerifyPassword can split the string into exactly four parts.
  return std::string(kScheme) + "$" + std::to_string(kIterations) + "$" + salt.toBase64().toStdString() + "$" +
         key.toBase64().toStdString();
}

bool VerifyPassword(const std::string& password, const std::string& stored) {
  const QList<QByteArray> parts = QByteArray::fromStdString(stored).split('$');
  if (parts.size() != 4 || parts[0] != kScheme) return false;
  bool ok = false;
  const int iterations = parts[1].toInt(&ok);
  if (!ok || iterations < kMinIterations || iterations > kMaxIterations) return false;
  const auto salt = QByteArray::fromBase64Encoding(parts[2], QByteArray::AbortOnBase64DecodingErrors);
  const auto key = QByteArray::fromBase64Encoding(parts[3], QByteArray::AbortOnBase64DecodingErrors);
  if (!salt || !key || salt.decoded.isEmpty() || key.decoded.size() != kKeyBytes) return false;
  try {
    return SameBytes(Derive(password, salt.decoded, iterations), key.decoded);
  } catch (const std::runtime_error&) {
    return false;
  }
}

}  // namespace dkx::web
