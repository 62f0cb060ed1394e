/*
 * Lists the print service's trays, which loadTrays has to fetch before the dialog is shown; a
 * double click stores the row and accepts.
 */
#include "ui/TrayDialog.h"

#include <QLabel>
#include <QListWidget>
#include <QVBoxLayout>

#include "ui/UiText.h"

namespace dkx::ui {

TrayDialog::TrayDialog(PrintService& printer, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint),
      printer_(printer) {
  setWindowTitle(QStringLiteral("Auswahl Papierfach"));
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(QStringLiteral("Verfügbare Papierfächer:"), this));
  list_ = new QListWidget(this);
  layout->addWidget(list_);
  layout->addWidget(new QLabel(QStringLiteral("Bitte wählen Sie ein Fach durch Doppelklick aus."), this));
  connect(list_, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
    // The row is also the index into trays_, since loadTrays fills both in the same order; it is
    // not the tray's number.
    chosenTray = list_->row(item);
    accept();
  });
}

void TrayDialog::loadTrays() {
  // A row kept from the earlier list could point at another tray in the new one, or past its end.
  chosenTray = -1;
  list_->clear();
  trays_.clear();
  try {
    trays_ = printer_.paperTrays();
  } catch (const std::exception&) {
    // No current printer: the list stays empty.
    trays_.clear();
  }
  for (const auto& tray : trays_) {
    auto* item = new QListWidgetItem(Q(tray.name), list_);
    item->setData(Qt::UserRole, tray.number);
  }
}

}  // namespace dkx::ui
