#pragma once
// TCopyForm: the progress window of TScanAndCopy.CopyFileList, with the
// current source and target, a progress bar and an abort button. It exists
// only while a list is being copied.
#include <QDialog>

class QLabel;
class QProgressBar;

namespace dkx {

class TKorButton;

class TCopyForm : public QDialog {
  Q_OBJECT

 public:
  explicit TCopyForm(QWidget* parent = nullptr);

  QLabel* Titel;
  QLabel* Label2;
  QLabel* Label3;
  QLabel* Quelle;
  QLabel* Ziel;
  QProgressBar* ProgressBar1;
  QLabel* Info;
  TKorButton* Btn_STOP;
  // Set by the abort button; the copy stops after the file in progress.
  bool CopyAbbruch = false;

  void Btn_STOPClick();

 protected:
  void showEvent(QShowEvent*) override;
  void reject() override {}  // no way out but the abort button
};

}  // namespace dkx
