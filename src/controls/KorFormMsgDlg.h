#pragma once
// The library's own modal message box: a coloured window with a symbol, a
// large headline, a multi-line text (lines separated by "|") and up to four
// TKorButtons. Each call of MsgDlgEx makes and frees its own window.
#include <QDialog>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "controls/KorVCLButtons.h"

class QLabel;
class QPlainTextEdit;

namespace dkx {

class TKorLabel;

using TBtnSet = std::set<TBtnStandard>;

// The message kinds.
enum : std::uint8_t { mkHinweis = 0, mkFrage = 1, mkWarnung = 2, mkFehler = 3 };

// The lines of a message text: cut at every "|"; a trailing "|" adds no
// empty line, an empty text gives one empty line.
std::vector<QString> SplitMessageLines(const QString& text);

// Left edges of n buttons laid out on a bar of the given width, and the
// common button width.
struct TButtonRow {
  int Width = 0;
  std::vector<int> Lefts;
};
TButtonRow LayoutButtons(int barWidth, int n);

class TKorMsgDlgForm : public QDialog {
  Q_OBJECT

 public:
  TKorMsgDlgForm();

  // Steps 2 to 11 of showing a message: caption, colours, texts, symbol,
  // buttons and focus. Texts are Windows-1252 byte strings.
  void Setup(std::uint8_t Kind, const std::string& Headline, const std::string& Text, const TBtnSet& Buttons,
             TBtnStandard DefaultBtn);

  QLabel* Image_Info;
  QLabel* Image_Frage;
  QLabel* Image_Fehler;
  TKorLabel* LbHeadline;
  QWidget* Panel2;
  QPlainTextEdit* meInfoText;
  TKorLabel* LbHotline;
  QWidget* Panel1;
  std::vector<TKorButton*> Buttons;
  TKorButton* ActiveButton = nullptr;

 public slots:
  void reject() override;

 protected:
  void closeEvent(QCloseEvent*) override;
  void showEvent(QShowEvent*) override;
};

// The support line error messages (kind 3) show under their text, UTF-8;
// empty, the default, leaves the line out. The program sets it from its
// settings: the library has no support address of its own to offer.
void SetSupportLine(const std::string& text);
const std::string& SupportLine();

// Shows the message modally and returns the modal result (the standard
// kind of the button that closed it; 2 when closed otherwise).
std::uint8_t MsgDlgEx(std::uint8_t Kind, const std::string& Headline, const std::string& Text,
                      const TBtnSet& Buttons, TBtnStandard DefaultBtn);
// The entry other units call: UTF-8 texts, converted to Windows-1252 and cut
// to 255 bytes; OK for kinds 0, 2, 3, Yes and No for kind 1; 0 without
// showing anything for another kind.
std::uint8_t MsgDlg(int Kind, const std::string& Headline, const std::string& Text, TBtnStandard DefaultBtn);

// The symbol pictures, 60 x 50 with a transparent background.
QPixmap MsgDlgSymbol(int which);  // 0 info, 1 question, 2 error

}  // namespace dkx
