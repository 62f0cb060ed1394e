#pragma once
// One way a job leaves the server: a printer, a PDF, an e-mail PDF or a
// raw port. The dispatcher picks the path from the slot's printer and
// settings, opens the job once for the path's whole read, and deletes that
// file once its path reports the output complete.
#include <string>

namespace dkx {

class JobFile;

class OutputPath {
 public:
  virtual ~OutputPath() = default;
  // The tag of the path's error lines ("StartDrucker/Pdf").
  virtual const char* where() const = 0;
  // Whether its error lines name the printer.
  virtual bool namesPrinter() const { return false; }
  // Puts out the job of slot, read from file (its open may have failed: the
  // path reports that as its own). Sets complete once the output is
  // complete: from then on the job is deleted whatever fails later, so that
  // it is never output twice. Throws on failure; a job whose output did not
  // complete stays listed for another try.
  virtual void output(int slot, const std::string& job, JobFile& file, bool& complete) = 0;
  // Whether the last output left its job listed to wait for its device (a
  // port that is busy or not ready): no error, the job just waits.
  virtual bool leftWaiting() const { return false; }
  // Where the last complete output went when it is a file (relative to the
  // program folder); empty for a printer or a port.
  virtual std::string writtenFile() const { return {}; }
};

}  // namespace dkx
