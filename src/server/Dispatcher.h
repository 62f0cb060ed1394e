#pragma once
// Puts out the first job of a slot on the slot's output path and deletes
// it once the output is complete. The path follows from the slot:
//   "KORVAL Email-Versand"           e-mail PDF   (MailOutput)
//   "KORVAL PDF-Drucker"             PDF          (PdfOutput)
//   DOS mode and "LPT1".."LPT9" in the name   raw port (PortOutput)
//   anything else                    a printer    (PrinterOutput)
namespace dkx {

class JobFolder;
class MessageBoxPort;
class OutputPath;
class ServerLog;
class SlotTable;

class Dispatcher {
 public:
  struct Paths {
    OutputPath& printer;
    OutputPath& pdf;
    OutputPath& mail;
    OutputPath& port;
  };

  Dispatcher(Paths paths, SlotTable& slots, JobFolder& jobs, ServerLog& log, MessageBoxPort& messages)
      : paths_(paths), slots_(slots), jobs_(jobs), log_(log), messages_(messages) {}

  // Outputs the slot's first job. Errors of the output are logged here;
  // what throws is a slot without jobs (std::runtime_error) or a log line
  // that cannot be written. Returns whether the job stayed listed to wait
  // for its device (no error).
  bool dispatch(int slot);
  OutputPath& pathFor(int slot) const;

 private:
  Paths paths_;
  SlotTable& slots_;
  JobFolder& jobs_;
  ServerLog& log_;
  MessageBoxPort& messages_;
};

}  // namespace dkx
