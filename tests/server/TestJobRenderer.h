#pragma once
// The renderers of the output paths as a test sets them: each call goes to
// the test's function when one is set, otherwise to the real renderers
// (`real`, bound to the server under test by the fixture). A test can so
// record, replace or wrap any one of them; a wrapper hands the call on with
// realDraw and realWritePdf, which read the job the server opened.
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "render/Lib_KorDOS.h"
#include "server/JobRenderer.h"

namespace dkx::test {

class TestJobRenderer final : public JobRenderer {
 public:
  std::function<bool(int slot, const std::string& job)> onDraw;
  std::function<bool(int slot, const std::string& job, const PdfDestination& destination)> onWritePdf;
  std::function<std::string(int slot, const std::string& job)> onMailName;
  std::function<void(const std::string& job)> onDeleteSideFile;
  std::function<void(const std::string& base)> onReleaseMailName;
  std::unique_ptr<JobRenderer> real;

  // Back to the real renderers for every call.
  void clear() {
    onDraw = nullptr;
    onWritePdf = nullptr;
    onMailName = nullptr;
    onDeleteSideFile = nullptr;
    onReleaseMailName = nullptr;
  }

  bool drawOnPrinter(int slot, const std::string& job, JobFile& file) override {
    Current current{*this, file};
    return onDraw ? onDraw(slot, job) : realDraw(slot, job);
  }
  bool writePdf(int slot, const std::string& job, JobFile& file, const PdfDestination& destination) override {
    Current current{*this, file};
    return onWritePdf ? onWritePdf(slot, job, destination) : realWritePdf(slot, job, destination);
  }
  // The real renderers on the job the call under way was given.
  bool realDraw(int slot, const std::string& job) { return realOne().drawOnPrinter(slot, job, currentFile()); }
  bool realWritePdf(int slot, const std::string& job, const PdfDestination& destination) {
    return realOne().writePdf(slot, job, currentFile(), destination);
  }
  std::string lastPdf() const override { return real ? real->lastPdf() : std::string(); }
  std::string mailName(int slot, const std::string& job) override {
    return onMailName ? onMailName(slot, job) : realOne().mailName(slot, job);
  }
  void deleteSideFile(const std::string& job) override {
    if (onDeleteSideFile)
      onDeleteSideFile(job);
    else
      realOne().deleteSideFile(job);
  }
  void releaseMailName(const std::string& base) override {
    if (onReleaseMailName)
      onReleaseMailName(base);
    else
      realOne().releaseMailName(base);
  }

 private:
  // The file of the call under way, for the calls' whole length (they may
  // nest: a print inside a preview's events).
  struct Current {
    TestJobRenderer& r;
    JobFile* before;
    Current(TestJobRenderer& renderer, JobFile& file) : r(renderer), before(renderer.file_) { r.file_ = &file; }
    ~Current() { r.file_ = before; }
  };
  JobFile& currentFile() {
    if (!file_) throw std::logic_error("TestJobRenderer: no call under way");
    return *file_;
  }
  JobFile* file_ = nullptr;
  JobRenderer& realOne() {
    if (!real) throw std::logic_error("TestJobRenderer: no real renderers bound");
    return *real;
  }
};

}  // namespace dkx::test
