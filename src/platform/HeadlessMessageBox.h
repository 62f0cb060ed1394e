#pragma once
// Message boxes without windows: every box becomes a line through the sink
// (the main log), a question is answered with its default, Yes, and the
// beep is silent.
#include <functional>
#include <string>

#include "platform/MessageBoxPort.h"

namespace dkx {

class HeadlessMessageBox : public MessageBoxPort {
 public:
  explicit HeadlessMessageBox(std::function<void(const std::string&)> sink) : sink_(std::move(sink)) {}
  void error(const std::string& text) override { say("Meldung: " + text); }
  void information(const std::string& text) override { say("Meldung: " + text); }
  bool question(const std::string& text) override {
    say("Frage: " + text + " - Ja");
    return true;
  }
  void beep() override {}

 private:
  void say(const std::string& line) {
    if (sink_) sink_(line);
  }
  std::function<void(const std::string&)> sink_;
};

}  // namespace dkx
