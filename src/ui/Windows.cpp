#include "ui/Windows.h"

#include "server/DKX_MainForm.h"

namespace dkx::ui {

struct Windows::Impl {
  explicit Impl(TMainForm& f) : form(f) {}
  TMainForm& form;
};

Windows::Windows(TMainForm& form) : impl_(std::make_unique<Impl>(form)) {}
Windows::~Windows() = default;

void Windows::start() {}

}  // namespace dkx::ui
