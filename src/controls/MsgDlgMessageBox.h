#pragma once
// The message-box port on top of the library's message dialog: errors as
// kind "Fehler", information as "Hinweis", questions as "Frage" with Yes and
// No (focus on Yes), the beep as the application's beep. Line breaks in a
// text (CR LF or LF) become the dialog's "|" line separators.
#include <string>

#include "platform/MessageBoxPort.h"

namespace dkx {

class MsgDlgMessageBox : public MessageBoxPort {
 public:
  void error(const std::string& text) override;
  void information(const std::string& text) override;
  bool question(const std::string& text) override;
  void beep() override;

  // Headlines of the three kinds of box.
  std::string ErrorHeadline = "Fehler";
  std::string InformationHeadline = "Hinweis";
  std::string QuestionHeadline = "Frage";
};

// A text with its line breaks turned into "|".
std::string MessageTextForDialog(const std::string& text);

}  // namespace dkx
