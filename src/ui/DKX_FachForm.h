#pragma once
// Paper-tray choice: the trays of the printer current at creation, chosen
// by double click. Built at start like the other dialogs; the properties
// dialog keeps its button hidden, so it is never offered and Fach stays -1.
#include <vector>

#include <QDialog>

#include "platform/PrintService.h"

class QListWidget;

namespace dkx::ui {

class TFachForm : public QDialog {
  Q_OBJECT

 public:
  explicit TFachForm(PrintService& printer, QWidget* parent = nullptr);

  // Fills the list with the current printer's trays; Fach := -1.
  void FormCreate();
  int Fach = -1;  // position of the chosen tray in the list, -1 none
  QListWidget* list() const { return list_; }
  const std::vector<PaperTray>& trays() const { return trays_; }

 private:
  PrintService& printer_;
  QListWidget* list_ = nullptr;
  std::vector<PaperTray> trays_;
};

}  // namespace dkx::ui
