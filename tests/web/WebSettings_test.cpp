// Settings of the web page and the password hash it checks logins against.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/IniFile.h"
#include "support/TestSupport.h"
#include "web/WebSettings.h"

namespace dkx::web {
namespace {

TEST(WebPassword, VerifiesOnlyTheStoredPassword) {
  const std::string stored = HashPassword("Rechnung 2026!");
  EXPECT_TRUE(VerifyPassword("Rechnung 2026!", stored));
  // Near misses of the stored text: other case, one character short, one too many, a trailing
  // newline. They fail only if the password is compared whole, with no trimming or case folding.
  const char* wrong[] = {"", "rechnung 2026!", "Rechnung 2026", "Rechnung 2026!!", "Rechnung 2026!\n"};
  for (const char* w : wrong) EXPECT_FALSE(VerifyPassword(w, stored)) << w;
}

// Both hashes come from the same password, so only the salt can make them differ. Verifying
// against b then shows that the salt is taken from the stored string, not made anew.
TEST(WebPassword, SaltMakesEveryHashDifferentAndHidesThePassword) {
  const std::string a = HashPassword("geheim");
  const std::string b = HashPassword("geheim");
  EXPECT_NE(a, b);
  EXPECT_EQ(a.find("geheim"), std::string::npos);
  // With a start position of 0, rfind can match only at index 0, which makes this a prefix test.
  EXPECT_EQ(a.rfind("pbkdf2-sha256$", 0), 0u);
  EXPECT_TRUE(VerifyPassword("geheim", b));
}

TEST(WebPassword, AnythingButAWellFormedHashMatchesNothing) {
  const std::string good = HashPassword("x");
  // "pbkdf2-sha256$" is 14 characters long, so the search from 14 skips the scheme's own '$' and
  // finds the one after the iteration count. With a count of 310000 that is index 20, and the salt
  // runs from 21 up to the last '$'.
  const std::string salt = good.substr(good.find('$', 14) + 1, good.rfind('$') - good.find('$', 14) - 1);
  const std::string key = good.substr(good.rfind('$') + 1);
  // The damaged hashes reuse the salt and key of the very password tried below, so a match would
  // mean the damage went unnoticed.
  const std::string cases[] = {
      "",                                              // no password set
      "x",                                             // the password in the clear
      "pbkdf2-sha256$310000$" + salt,                  // a part missing
      "pbkdf2-sha1$310000$" + salt + "$" + key,        // another scheme
      "pbkdf2-sha256$1$" + salt + "$" + key,           // too few iterations to be accepted
      "pbkdf2-sha256$abc$" + salt + "$" + key,         // no number
      "pbkdf2-sha256$310000$" + salt + "$" + key + "x",  // not Base64
      "pbkdf2-sha256$310000$$" + key,                  // no salt
      "pbkdf2-sha256$310000$" + salt + "$" + salt,     // key of the wrong length
  };
  for (const std::string& c : cases) EXPECT_FALSE(VerifyPassword("x", c)) << c;
  // The control: the intact hash these parts were cut from does match.
  EXPECT_TRUE(VerifyPassword("x", good));
}

TEST(WebSettings, DefaultsAndEachInstanceItsOwnSection) {
  test::TempDir dir;
  const std::string ini = dir.path() + "/KOR_DKX.INI";
  test::WriteFile(ini, "[Konfiguration-1]\r\nND-1=KORVAL PDF-Drucker\r\n"
                        "[Konfiguration-B]\r\nWeb-Aktiv=0\r\nWeb-Adresse=0.0.0.0\r\nWeb-Port=9000\r\n"
                        "Web-Hostnamen= Druck.Example.lan,lager  buero ,\r\n"
                        "Web-Proxy= 127.0.0.1 \r\nWeb-Sitzungsdauer=600\r\n"
                        "[Konfiguration-C]\r\nWeb-Port=70000\r\nWeb-Adresse=\r\n"
                        "Web-Proxy=proxy.example.lan\r\nWeb-Sitzungsdauer=0\r\n"
                        "[Konfiguration-D]\r\nWeb-Proxy=::1\r\nWeb-Sitzungsdauer=99999999\r\n");
  // This section has no Web keys at all, so the values read from it are the defaults.
  const WebSettings a = ReadWebSettings(ini, "Konfiguration-1");
  EXPECT_TRUE(a.active);
  EXPECT_EQ(a.address, "127.0.0.1");
  EXPECT_EQ(a.port, kDefaultWebPort);
  EXPECT_EQ(a.passwordHash, "");
  const WebSettings b = ReadWebSettings(ini, "Konfiguration-B");
  EXPECT_FALSE(b.active);
  EXPECT_EQ(b.address, "0.0.0.0");
  EXPECT_EQ(b.port, 9000);
  // Commas and blanks both separate names, and names are lowercased. The double blank and the
  // trailing comma yield no empty entries.
  EXPECT_EQ(b.hostNames, (std::vector<std::string>{"druck.example.lan", "lager", "buero"}));
  EXPECT_TRUE(a.hostNames.empty());
  EXPECT_EQ(a.proxy, "");
  EXPECT_EQ(a.sessionSeconds, 12 * 3600);
  EXPECT_EQ(b.proxy, "127.0.0.1");
  EXPECT_EQ(b.sessionSeconds, 600);
  const WebSettings c = ReadWebSettings(ini, "Konfiguration-C");
  // 70000 is above the highest port, 65535, and gives the default instead of being clipped or
  // wrapped to 4464.
  EXPECT_EQ(c.port, kDefaultWebPort);
  // A key that is present but empty counts like a missing one.
  EXPECT_EQ(c.address, "127.0.0.1");
  // A proxy is an address: a name would be looked up anew and could change.
  EXPECT_EQ(c.proxy, "");
  EXPECT_EQ(c.sessionSeconds, 12 * 3600);
  const WebSettings d = ReadWebSettings(ini, "Konfiguration-D");
  EXPECT_EQ(d.proxy, "::1");
  // Too long a duration falls back to 43200 seconds; it is not cut to the limit.
  EXPECT_EQ(d.sessionSeconds, 12 * 3600);  // beyond a week

  StoreWebPassword(ini, "Konfiguration-B", "pw B");
  // The settings are read from the file again, so this checks what was written to disk.
  EXPECT_TRUE(VerifyPassword("pw B", ReadWebSettings(ini, "Konfiguration-B").passwordHash));
  EXPECT_EQ(ReadWebSettings(ini, "Konfiguration-1").passwordHash, "");
  // The rest of the file is kept.
  EXPECT_EQ(IniFile(ini).readString("Konfiguration-1", "ND-1", ""), "KORVAL PDF-Drucker");
}

}  // namespace
}  // namespace dkx::web
