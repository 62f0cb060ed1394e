// Pictures of the message dialog of each kind and of the copy progress
// window, for the documentation. Usage: controls_screenshots OUTPUT_FOLDER;
// meant for a real X server (xvfb-run with QT_QPA_PLATFORM=xcb). Exits 0
// when every picture was written.
#include <QDir>
#include <QPixmap>
#include <QTest>

#include <cstdio>
#include <filesystem>
#include <string>

#include "ControlsTestApp.h"
#include "controls/FileLib.h"
#include "controls/FileLib_CForm.h"
#include "controls/KorFormMsgDlg.h"
#include "support/TestSupport.h"

namespace dkx {
namespace {

QString outputFolder;
// Every picture that was not written adds one here, and main turns a nonzero total into exit code
// 1.
int failures = 0;

// False when the window does not show in time, the grabbed picture is empty or the file cannot be
// saved.
bool SaveShot(QWidget* w, const QString& name) {
  if (!QTest::qWaitForWindowExposed(w)) return false;
  // Being exposed does not mean the content is finished; this runs the event loop a little longer
  // so outstanding paint and layout events are handled before grab().
  QTest::qWait(200);
  const QPixmap shot = w->grab();
  return !shot.isNull() && shot.save(QDir(outputFolder).filePath(name));
}

void Check(bool saved, const char* file) {
  if (saved) {
    std::printf("%s\n", file);
  } else {
    std::fprintf(stderr, "controls_screenshots: %s was not written\n", file);
    ++failures;
  }
}

void MessageDialogsAndCopyWindow() {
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
    // Stays false when the callback never gets a TKorMsgDlgForm, so Check() counts that picture as
    // failed.
    bool saved = false;
    // Has to be set up before MsgDlg(), which blocks until the dialog closes. Outside a test run
    // current_test_info() is null both now and while polling, so the watch stays valid here.
    test::WhenModalShows([&saved, &s](QWidget* w) {
      auto* f = qobject_cast<TKorMsgDlgForm*>(w);
      if (!f) return;
      saved = SaveShot(f, QString::fromLatin1(s.file));
      // Closes the dialog after the picture, so that MsgDlg() returns and the next kind can
      // follow.
      f->Buttons[0]->Click();
    });
    MsgDlg(s.kind, s.headline, s.text, s.defaultBtn);
    Check(saved, s.file);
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
  // The picture is taken from inside the copy because the window is gone once CopyFileList()
  // returns. At the second of three equal files, 400,000 of 600,000 bytes are done.
  sc.OnFileCopied = [&](const std::string&, const std::string&) {
    if (++files == 2) saved = SaveShot(sc.CopyForm(), QStringLiteral("copyform.png"));
  };
  sc.CopyFileList();
  Check(saved, "copyform.png");
}

}  // namespace
}  // namespace dkx

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: controls_screenshots OUTPUT_FOLDER\n");
    return 2;
  }
  // A QApplication has to exist before the first widget or pixmap is made.
  dkx::test::ControlsApp();
  dkx::outputFolder = QString::fromLocal8Bit(argv[1]);
  if (!QDir().mkpath(dkx::outputFolder)) {
    std::fprintf(stderr, "controls_screenshots: cannot create %s\n", argv[1]);
    return 1;
  }
  dkx::MessageDialogsAndCopyWindow();
  return dkx::failures == 0 ? 0 : 1;
}
