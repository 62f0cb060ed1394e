#pragma once
// Random tokens of the web page: session cookies, CSRF tokens and the
// names of temporary files, from the system's random source.
#include <QByteArray>

namespace dkx::web {

// 32 random bytes, base64url without padding (43 characters).
QByteArray RandomToken();

}  // namespace dkx::web
