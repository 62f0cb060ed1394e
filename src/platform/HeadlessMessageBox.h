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
  // One log line per box: the box's line breaks become " - ", trailing
  // ones go.
  void say(std::string line) {
    std::string out;
    for (std::size_t i = 0; i < line.size(); ++i) {
      const char c = line[i];
      if (c != '\r' && c != '\n') {
        out += c;
        continue;
      }
      if (c == '\r' && i + 1 < line.size() && line[i + 1] == '\n') ++i;
      if (i + 1 < line.size()) out += " - ";
    }
    if (sink_) sink_(out);
  }
  std::function<void(const std::string&)> sink_;
};

}  // namespace dkx
