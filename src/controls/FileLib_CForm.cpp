/*
 * Lays out the fixed-size progress window of a copy run and handles its abort button. The
 * constructor creates the labels, the bar and the button as children of the window, so Qt frees
 * them with it, and leaves source, target and info empty for outside code to fill through the
 * public pointers. A press on the button reaches Btn_STOPClick, which sets a flag and changes the
 * look but does not close the window itself.
 */
#include "controls/FileLib_CForm.h"

#include <QGuiApplication>
#include <QLabel>
#include <QProgressBar>
#include <QScreen>

#include "controls/KorVCLButtons.h"

namespace dkx {

TCopyForm::TCopyForm(QWidget* parent) : QDialog(parent) {
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint);
  setWindowTitle(QStringLiteral("Bitte warten ..."));
  setFixedSize(370, 176);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, QColor(198, 218, 234));
  setPalette(pal);
  setAutoFillBackground(true);
  const QFont base = KorVCLFont(QStringLiteral("Tahoma"), 11);
  setFont(base);

  Titel = new QLabel(QStringLiteral("Kopieren von Dateien"), this);
  Titel->setFont(KorVCLFont(QStringLiteral("Tahoma"), 16, true));
  QPalette tp = Titel->palette();
  tp.setColor(QPalette::WindowText, Qt::red);
  Titel->setPalette(tp);
  Titel->setGeometry(10, 16, 173, 20);

  Label2 = new QLabel(QStringLiteral("Von:"), this);
  Label2->move(10, 50);
  Label2->adjustSize();
  Label3 = new QLabel(QStringLiteral("Nach:"), this);
  Label3->move(10, 75);
  Label3->adjustSize();

  const QFont bf = KorVCLFont(QStringLiteral("Tahoma"), 11, true);
  Quelle = new QLabel(this);
  Quelle->setFont(bf);
  Quelle->setGeometry(50, 50, 320, 13);
  Ziel = new QLabel(this);
  Ziel->setFont(bf);
  Ziel->setGeometry(50, 75, 320, 13);

  ProgressBar1 = new QProgressBar(this);
  ProgressBar1->setGeometry(10, 104, 345, 21);
  ProgressBar1->setRange(0, 100);
  ProgressBar1->setValue(0);
  ProgressBar1->setTextVisible(false);

  Info = new QLabel(this);
  Info->setGeometry(10, 144, 160, 13);

  Btn_STOP = new TKorButton(this);
  Btn_STOP->SetCaption(QStringLiteral("Abbrechen"));
  Btn_STOP->setGeometry(256, 140, 101, 25);
  Btn_STOP->OnClick = [this] { Btn_STOPClick(); };
}

void TCopyForm::Btn_STOPClick() {
  CopyAbbruch = true;
  // A disabled TKorButton turns clicks away, so the abort cannot be asked for twice.
  Btn_STOP->setEnabled(false);
  Titel->setText(QStringLiteral("Aktion abgebrochen"));
}

void TCopyForm::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  // On a 1920 x 1080 screen at the origin the centre (959, 539) gives a top-left corner of (774,
  // 451).
  if (QScreen* s = QGuiApplication::primaryScreen()) move(s->geometry().center() - QPoint(width() / 2, height() / 2));
}

}  // namespace dkx
