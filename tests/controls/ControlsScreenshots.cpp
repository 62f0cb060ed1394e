// Pictures of the message dialog of each kind and of the copy progress
// window, for the documentation. Runs only when DKX_SCREENSHOT_DIR names the
// folder to write to; meant for a real X server (xvfb-run with
// QT_QPA_PLATFORM=xcb).
#include <gtest/gtest.h>

#include <QDir>
#include <QPixmap>
#include <QTest>

#include <filesystem>

#include "ControlsTestApp.h"
#include "controls/FileLib.h"
#include "controls/FileLib_CForm.h"
#include "controls/KorFormMsgDlg.h"
#include "support/TestSupport.h"

namespace dkx {
namespace {

QString ShotDir() { return qEnvironmentVariable("DKX_SCREENSHOT_DIR"); }

bool SaveShot(QWidget* w, const QString& name) {
  if (!QTest::qWaitForWindowExposed(w)) return false;
  QTest::qWait(200);
  const QPixmap shot = w->grab();
  return !shot.isNull() && shot.save(QDir(ShotDir()).filePath(name));
}

TEST(Screenshots, MessageDialogsAndCopyWindow) {
  if (ShotDir().isEmpty()) GTEST_SKIP() << "DKX_SCREENSHOT_DIR not set";
  test::ControlsApp();
  struct Shot {
    int kind;
    const char* headline;
    const char* text;
    TBtnStandard defaultBtn;
    const char* file;
  };
  const Shot shots[] = {
      {0, "Hinweis", "Die Einstellungen wurden gespeichert.|Sie gelten ab dem nächsten Druckauftrag.", sbOK,
       "msgdlg-hinweis.png"},
      {1, "Verzeichnis anlegen?", "Das Zielverzeichnis|/srv/korval/Sicherung|existiert nicht! Soll es angelegt werden?|",
       sbYes, "msgdlg-frage.png"},
      {2, "Warnung", "Der Drucker antwortet nicht.|Der Auftrag bleibt in der Liste.", sbOK, "msgdlg-warnung.png"},
      {3, "Dateifehler", "Es konnte kein freier Dateiname gefunden werden.|GetNextFileName (D2612001.pdf)|", sbNone,
       "msgdlg-fehler.png"},
  };
  for (const Shot& s : shots) {
    bool saved = false;
    test::WhenModalShows([&saved, &s](QWidget* w) {
      auto* f = qobject_cast<TKorMsgDlgForm*>(w);
      if (!f) return;
      saved = SaveShot(f, QString::fromLatin1(s.file));
      f->Buttons[0]->Click();
    });
    MsgDlg(s.kind, s.headline, s.text, s.defaultBtn);
    EXPECT_TRUE(saved) << s.file;
  }

  test::TempDir tmp;
  const std::string src = tmp.file("Daten"), dst = tmp.file("Sicherung");
  std::filesystem::create_directories(src);
  for (int i = 0; i < 3; ++i) test::WriteFile(src + "/Rechnung" + std::to_string(i) + ".txt", std::string(200000, 'x'));
  TScanAndCopy sc;
  sc.QuellVerz = src;
  sc.ZielVerz = dst;
  sc.ShowErrMsg = false;
  sc.Scan();
  bool saved = false;
  int files = 0;
  sc.OnFileCopied = [&](const std::string&, const std::string&) {
    if (++files == 2) saved = SaveShot(sc.CopyForm(), QStringLiteral("copyform.png"));
  };
  sc.CopyFileList();
  EXPECT_TRUE(saved);
}

}  // namespace
}  // namespace dkx
