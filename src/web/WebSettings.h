#pragma once
// Settings of the web control page, read from the instance's own section of
// the configuration file ("Konfiguration-<K>"), so that instances sharing one
// file keep their own address, port and password.
#include <string>
#include <vector>

namespace dkx {
class IniFile;
}

namespace dkx::web {

// Not one of the usual services' ports.
inline constexpr int kDefaultWebPort = 8631;
// A working day.
inline constexpr int kDefaultSessionSeconds = 12 * 3600;
inline constexpr int kMaxSessionSeconds = 7 * 24 * 3600;

struct WebSettings {
  bool active = true;                   // "Web-Aktiv"
  std::string address = "127.0.0.1";    // "Web-Adresse"
  int port = kDefaultWebPort;           // "Web-Port"
  std::string passwordHash;             // "Web-Passwort": salted hash, empty = no password: overview and metrics only
  // "Web-Hostnamen": further host names the page answers to (a reverse
  // proxy's name), separated by commas or blanks. Addresses, "localhost" and
  // this computer's name are always accepted.
  std::vector<std::string> hostNames;
  // "Web-Proxy": the address of the reverse proxy in front of the page. Only
  // from there are X-Forwarded-For (the client) and X-Forwarded-Proto (https
  // gives the cookie "Secure") believed. Empty: no proxy; an invalid address
  // counts as none.
  std::string proxy;
  // "Web-Sitzungsdauer": seconds a login lasts at most, however busy the
  // session is (besides the idle time-out).
  int sessionSeconds = kDefaultSessionSeconds;
};

WebSettings ReadWebSettings(const std::string& iniPath, const std::string& section);
// The same from a file read already (a reload reads it once for all).
WebSettings ReadWebSettings(const IniFile& ini, const std::string& section);

// Stores the hash of password as "Web-Passwort" of section; an empty password
// removes the password (the page shows the overview only). Throws IniWriteError when
// the file cannot be written.
void StoreWebPassword(const std::string& iniPath, const std::string& section, const std::string& password);
// The same with the hash made already (by HashPassword, elsewhere than on
// the event loop); empty removes the password.
void StoreWebPasswordHash(const std::string& iniPath, const std::string& section, const std::string& hash);

// Salted PBKDF2-HMAC-SHA256 (OpenSSL): "pbkdf2-sha256$<iterations>$<salt>$<key>"
// with salt and key in Base64.
std::string HashPassword(const std::string& password);
// Whether password matches a hash made by HashPassword; false for anything
// that is not such a hash.
bool VerifyPassword(const std::string& password, const std::string& stored);

}  // namespace dkx::web
