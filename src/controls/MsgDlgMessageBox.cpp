/*
 * Shows messages through MsgDlg and sounds the beep through Qt. The three boxes differ in kind,
 * headline and buttons, and each passes its text through MessageTextForDialog first.
 */
#include "controls/MsgDlgMessageBox.h"

#include <QApplication>

#include "controls/KorFormMsgDlg.h"

namespace dkx {

std::string MessageTextForDialog(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The CR of a CR LF pair is dropped, so "a\r\nb" gives "a|b"; a lone CR becomes a separator
    // itself.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out.push_back(text[i] == '\n' || text[i] == '\r' ? '|' : text[i]);
  }
  return out;
}

void MsgDlgMessageBox::error(const std::string& text) {
  MsgDlg(mkFehler, ErrorHeadline, MessageTextForDialog(text), sbNone);
}

void MsgDlgMessageBox::information(const std::string& text) {
  MsgDlg(mkHinweis, InformationHeadline, MessageTextForDialog(text), sbOK);
}

bool MsgDlgMessageBox::question(const std::string& text) {
  return MsgDlg(mkFrage, QuestionHeadline, MessageTextForDialog(text), sbYes) == sbYes;
}

void MsgDlgMessageBox::beep() { QApplication::beep(); }

}  // namespace dkx
