#pragma once
// Message boxes of the program. With windows they are modal Qt message
// boxes; headless every box becomes a line through the sink (the main log)
// and a question is answered with its default, Yes.
#include <functional>
#include <string>

#include "platform/MessageBoxPort.h"

namespace dkx {

class QtMessageBox : public MessageBoxPort {
 public:
  // sink receives the headless lines; gui selects real boxes.
  QtMessageBox(bool gui, std::function<void(const std::string&)> sink) : gui_(gui), sink_(std::move(sink)) {}
  void error(const std::string& text) override;
  void information(const std::string& text) override;
  bool question(const std::string& text) override;
  void beep() override;

 private:
  bool gui_;
  std::function<void(const std::string&)> sink_;
};

}  // namespace dkx
