#pragma once
// Printer properties: one dialog for all eight slots. Edits a slot's DOS
// mode and its header and footer graphics; the values go straight into the
// slot record when the dialog ends (OK or close box alike, there is no
// cancel) and the configuration is marked changed.
#include <cstdint>
#include <functional>
#include <string>

#include <QDialog>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace dkx {
class TMainForm;
}

namespace dkx::ui {

class TFachForm;

// What goes into a graphic name field for a picked file: the bare name when
// the file lies directly in the program folder (compared character for
// character), the full path otherwise.
std::string GraphicFileName(const std::string& picked, const std::string& aktVerz);
// A margin field's text as a decimal integer; 0 when it is none (also empty).
std::int32_t MarginValue(const QString& text);

class TForm_CFG : public QDialog {
  Q_OBJECT

 public:
  TForm_CFG(TMainForm& form, TFachForm* fach, QWidget* parent = nullptr);

  // Runs the dialog for slot n: fill, show modally, take the values over.
  void Btn_E1Click(int n);
  // The steps around the modal run, also for tests.
  void loadFrom(int n);
  void takeOver(int n);

  // "?" buttons: tag 1 header, tag 2 footer.
  void Button2Click(int tag);
  // Asks for a graphic file starting in startDir; empty = none picked.
  // Replaceable (tests); the default is the file-open dialog.
  std::function<QString(const QString& startDir)> chooseFile;

  QCheckBox* CB_DOS = nullptr;
  QLabel* Label_Z2 = nullptr;
  QLabel* Label_Z3 = nullptr;
  QLineEdit* NameKopf = nullptr;
  QLineEdit* NameFuss = nullptr;
  QPushButton* ChooseKopf = nullptr;
  QPushButton* ChooseFuss = nullptr;
  QComboBox* AusriKopf = nullptr;
  QComboBox* AusriFuss = nullptr;
  QLineEdit* RandLRKopf = nullptr;
  QLineEdit* RandOUKopf = nullptr;
  QLineEdit* RandLRFuss = nullptr;
  QLineEdit* RandOUFuss = nullptr;
  QCheckBox* cbPage1 = nullptr;
  QPushButton* OkButton = nullptr;
  QPushButton* FachButton = nullptr;  // "Papierfach wählen", never visible
  QGroupBox* DosGroup = nullptr;
  QGroupBox* GrafikGroup = nullptr;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QString openGraphicDialog(const QString& startDir);
  void Button4Click();

  TMainForm& form_;
  TFachForm* fach_;
};

}  // namespace dkx::ui
