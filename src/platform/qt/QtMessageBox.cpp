/*
 * Shows messages as Qt boxes or passes them on as text lines, chosen by gui_ on each call; with
 * neither windows nor a sink the text is dropped.
 */
#include "platform/qt/QtMessageBox.h"

#include <QApplication>
#include <QMessageBox>

namespace dkx {

namespace {
QString Q(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
}  // namespace

void QtMessageBox::error(const std::string& text) {
  if (gui_)
    QMessageBox::critical(nullptr, QStringLiteral("KOR_DKX"), Q(text));
  else if (sink_)
    sink_("Meldung: " + text);
}

void QtMessageBox::information(const std::string& text) {
  if (gui_)
    QMessageBox::information(nullptr, QStringLiteral("KOR_DKX"), Q(text));
  else if (sink_)
    sink_("Meldung: " + text);
}

bool QtMessageBox::question(const std::string& text) {
  // Closing the box without choosing Yes counts as No.
  if (gui_)
    return QMessageBox::question(nullptr, QStringLiteral("KOR_DKX"), Q(text)) == QMessageBox::Yes;
  if (sink_) sink_("Frage: " + text + " - Ja");
  // The answer stays Yes even when no sink took the line.
  return true;
}

void QtMessageBox::beep() {
  if (gui_) QApplication::beep();
}

}  // namespace dkx
