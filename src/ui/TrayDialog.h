#pragma once
// Paper-tray choice: the trays of the printer current at creation, chosen
// by double click. Built at start like the other dialogs; the properties
// dialog keeps its button hidden, so it is never offered and chosenTray
// stays -1.
#include <vector>

#include <QDialog>

#include "platform/PrintService.h"

class QListWidget;

namespace dkx::ui {

class TrayDialog : public QDialog {
  Q_OBJECT

 public:
  explicit TrayDialog(PrintService& printer, QWidget* parent = nullptr);

  // Fills the list with the current printer's trays; chosenTray := -1.
  void loadTrays();
  int chosenTray = -1;  // position of the chosen tray in the list, -1 none
  QListWidget* list() const { return list_; }
  const std::vector<PaperTray>& trays() const { return trays_; }

 private:
  PrintService& printer_;
  QListWidget* list_ = nullptr;
  std::vector<PaperTray> trays_;
};

}  // namespace dkx::ui
