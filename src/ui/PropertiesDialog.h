#pragma once
// Printer properties: one dialog for all eight slots. Edits a slot's DOS
// mode, its header and footer graphics and the archival form (PDF/A) of
// its PDFs; the values go to the server as
// the slot's new settings when the dialog ends (OK or close box alike, there
// is no cancel), which marks the configuration changed. While it is open,
// a change of the slot's settings from elsewhere (the web page, a reload)
// shows in every field the user has not touched, so the end of the dialog
// never puts back what was there before.
#include <cstdint>
#include <functional>
#include <string>

#include <QDialog>

#include "render/SlotSettings.h"
#include "server/ServerObserver.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace dkx {
class PrintServer;
}

namespace dkx::ui {

class TrayDialog;

// What goes into a graphic name field for a picked file: the bare name when
// the file lies directly in the program folder (compared character for
// character), the full path otherwise.
std::string GraphicFileName(const std::string& picked, const std::string& programFolder);
// The folder the file dialog for a graphic opens in: where the graphic
// named in the field lies, when that folder exists; the program folder
// otherwise.
std::string GraphicDialogFolder(const std::string& currentName, const std::string& programFolder);
// A margin field's text as a decimal integer; 0 when it is none (also empty).
std::int32_t MarginValue(const QString& text);

class PropertiesDialog : public QDialog, private ServerObserver {
  Q_OBJECT

 public:
  PropertiesDialog(PrintServer& server, TrayDialog* trays, QWidget* parent = nullptr);
  ~PropertiesDialog() override;

  // Runs the dialog for slot n: fill, show modally, take the values over.
  void run(int n);
  // The steps around the modal run, also for tests.
  void loadFrom(int n);
  void takeOver(int n);

  // "?" buttons: tag 1 header, tag 2 footer.
  void chooseGraphic(int tag);
  // Asks for a graphic file starting in startDir; empty = none picked.
  // Replaceable (tests); the default is the file-open dialog.
  std::function<QString(const QString& startDir)> chooseFile;

  QCheckBox* dosMode = nullptr;
  QLabel* dosNote1 = nullptr;
  QLabel* dosNote2 = nullptr;
  QLineEdit* headerName = nullptr;
  QLineEdit* footerName = nullptr;
  QPushButton* chooseHeader = nullptr;
  QPushButton* chooseFooter = nullptr;
  QComboBox* headerAlign = nullptr;
  QComboBox* footerAlign = nullptr;
  QLineEdit* headerSideMargin = nullptr;
  QLineEdit* headerEdgeMargin = nullptr;
  QLineEdit* footerSideMargin = nullptr;
  QLineEdit* footerEdgeMargin = nullptr;
  QCheckBox* firstPageOnly = nullptr;
  QCheckBox* archivalPdf = nullptr;  // "PDF/A", for the PDF and e-mail printers
  QPushButton* okButton = nullptr;
  QPushButton* trayButton = nullptr;  // "Papierfach wählen", never visible
  QGroupBox* dosGroup = nullptr;
  QGroupBox* graphicsGroup = nullptr;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QString openGraphicDialog(const QString& startDir);
  void chooseTray();
  // The slot's settings changed: the fields still showing what was loaded
  // take the new values.
  void slotChanged(int n) override;

  PrintServer& server_;
  TrayDialog* trays_;
  int shownSlot_ = 0;     // the slot between loadFrom and takeOver, else 0
  SlotSettings shown_{};  // its settings as the fields were filled
};

}  // namespace dkx::ui
