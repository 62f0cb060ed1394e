// Header values built from file names: one line each, whatever the name.
#include <gtest/gtest.h>

#include <QString>

#include "web/HeaderValues.h"

namespace dkx::web {
namespace {

TEST(AttachmentDisposition, FallbackAndExtendedNameAsRfc6266Says) {
  struct Case {
    QString name;
    const char* expected;
  };
  const Case cases[] = {
      {"Beleg 2026-01.pdf", "attachment; filename=\"Beleg 2026-01.pdf\""},
      // Control characters are gone from both forms; CR and LF above all.
      {"P12\rSet-Cookie: x=1\r00.pdf", "attachment; filename=\"P12_Set-Cookie: x=1_00.pdf\""},
      {QString::fromUtf8("a\nb\tc\x7f" "d\xc2\x85" "e.pdf"), "attachment; filename=\"a_b_c_d_e.pdf\""},
      // Quotes and backslashes cannot stand in the quoted fallback; the
      // extended form keeps them, percent-encoded.
      {"Rechnung \"A\" \\ 7.pdf",
       "attachment; filename=\"Rechnung _A_ _ 7.pdf\"; filename*=UTF-8''Rechnung%20%22A%22%20%5C%207.pdf"},
      {QString::fromUtf8("Müller & Söhne.pdf"),
       "attachment; filename=\"M_ller & S_hne.pdf\"; filename*=UTF-8''M%C3%BCller%20&%20S%C3%B6hne.pdf"},
      {QString::fromUtf8("Beleg \xe2\x82\xac 5 \xf0\x9f\x93\x84.pdf"),
       "attachment; filename=\"Beleg _ 5 _.pdf\"; filename*=UTF-8''Beleg%20%E2%82%AC%205%20%F0%9F%93%84.pdf"},
      {"a;b,c%d'e.pdf", "attachment; filename=\"a;b,c%d'e.pdf\""},
  };
  for (const Case& c : cases) EXPECT_EQ(AttachmentDisposition(c.name), QByteArray(c.expected)) << c.name.toStdString();
}

TEST(HeaderSafe, LeavesNoControlCharacter) {
  EXPECT_EQ(HeaderSafe("a\r\nSet-Cookie: x\x7f\t"), QByteArray("a  Set-Cookie: x  "));
  EXPECT_EQ(HeaderSafe("dkx_sitzung=abc; Path=/; HttpOnly"), QByteArray("dkx_sitzung=abc; Path=/; HttpOnly"));
}

}  // namespace
}  // namespace dkx::web
