#pragma once
// User-facing boxes and the beep. With windows these are modal message
// boxes; headless they become log lines (and a question takes its default).
#include <string>

namespace dkx {

class MessageBoxPort {
 public:
  virtual ~MessageBoxPort() = default;
  virtual void error(const std::string& text) = 0;
  virtual void information(const std::string& text) = 0;
  // Yes/No question; returns true for Yes.
  virtual bool question(const std::string& text) = 0;
  virtual void beep() = 0;
};

}  // namespace dkx
