#pragma once
// A message-box port for tests: records every box and answers questions
// with a preset answer.
#include <string>
#include <vector>

#include "platform/MessageBoxPort.h"

namespace dkx::test {

class RecordingMessages : public MessageBoxPort {
 public:
  void error(const std::string& text) override { shown.push_back("error: " + text); }
  void information(const std::string& text) override { shown.push_back("info: " + text); }
  bool question(const std::string& text) override {
    shown.push_back("question: " + text);
    return answer;
  }
  void beep() override { ++beeps; }

  std::vector<std::string> shown;
  bool answer = true;
  int beeps = 0;
};

}  // namespace dkx::test
