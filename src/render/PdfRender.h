#pragma once
// The PDF job renderer: reads one job file of the host's print language and
// lays it out with the PDF writer (TPdf) on A4 portrait pages with the
// writer's default margins, bold and plain Courier, horizontal text scaling
// for the pitches, underlines as separate lines, header and footer graphics
// of the slot, and Code 128 barcodes as images.
//
// All layout state (position, line height, pitch, underline, page number,
// drawing flags) lives in one TPdfJobRenderer per call, never in the
// context, so a rendering that runs while another one is paused in the event
// pump cannot disturb it.
//
// Errors never leave SaveToPDF: they are logged through env.events and shown
// on the slot, and the outcome tells the caller what happened to the job.
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "pdf/PdfLib.h"
#include "render/PdfDestination.h"
#include "render/RenderContext.h"

namespace dkx {

class JobFile;

enum class PdfJobResult {
  Written,        // the PDF file was written
  JobUnreadable,  // the job file could not be opened or read: no PDF
  JobRejected,    // the job's content cannot be rendered (a barcode the
                  // generator refuses): no PDF, and none will come on a retry
  OutputFailed,   // the PDF could not be made (folder not writable, disk
                  // full, temporary file): no PDF, a later try may succeed
};

struct PdfJobOutcome {
  PdfJobResult result = PdfJobResult::OutputFailed;
  std::string fileName;  // path of the PDF written (Written), or attempted
  std::string error;     // what failed, when nothing was written
  // OutputFailed because the slot's archival form cannot be had (its font
  // or colour profile files are missing); error says which.
  bool archivalUnavailable = false;

  bool written() const { return result == PdfJobResult::Written; }
  // Whether the dispatcher removes the job: when its PDF was written, or
  // when the job itself can never give one. After OutputFailed the job stays
  // first in its list and is tried again at the slot's next turn.
  bool jobDone() const { return result != PdfJobResult::OutputFailed; }
};

// Where a PDF goes and what happens when its name is taken by the time it is
// written (see TPdf::NameTaken): empty replaces the file there.
struct PdfTarget {
  PdfTarget() = default;
  PdfTarget(std::string p) : path(std::move(p)) {}  // NOLINT: a plain path replaces
  std::string path;
  std::function<std::string(const std::string& taken)> nameTaken;
  // A device or pipe at path is written into (TPdf::WriteIntoDevice).
  bool intoDevice = false;
};

// The file a destination stands for:
//   Pdfs      PDFs/D<yy><mm>001.pdf, counted up to the first free name
//             (GetNextFileName) with today's year and month; a name another
//             writer takes first is skipped for the next free one;
//   MailSend, MailSig  the folder's fileName; a counted mail name never
//             replaces a file, the others do.
// The folders are those of env.context.folder(), the date from its clock.
PdfTarget PdfTargetPath(const RenderEnv& env, const PdfDestination& destination);

// Renders job (in the context's job folder) of slot (1..8) into the file
// PdfTargetPath(destination). Logs as the server does:
//   job not openable (10 tries): slot error "DruJob nicht lesbar" + CR LF +
//     job, log "Fehler #<errno> beim Öffnen von <job> [SaveToPdf]";
//   the slot's archival form cannot be had (a font or the colour profile
//     missing): log "PDF/A nicht möglich: <what> [SaveToPdf]", overview
//     shown, slot error "PDF/A nicht möglich"; OutputFailed, so the job
//     stays;
//   any rendering or writing error: log "Fehler beim Lesen der Sourcedatei
//     <job> [SaveToPdf]" and "  --> Fehler: <message>", overview shown,
//     slot error "Lesefehler bei DruJob"; no PDF file is left behind;
//   then the debug line "SaveToPdf <job> ENDE".
PdfJobOutcome SaveToPDF(const RenderEnv& env, int slot, const std::string& job, const PdfDestination& destination);
// The same with the job file opened by the caller (open failures are
// reported here as for the file's own open); the file is closed when done.
PdfJobOutcome SaveToPDF(const RenderEnv& env, int slot, const std::string& job, JobFile& file,
                        const PdfDestination& destination);

// The same rendering with the job file and the target given as paths (the
// command-line converter). job is the name used in log lines and slot
// messages. target is asked for the output path once the job is open.
PdfJobOutcome RenderPdfJob(const RenderEnv& env, int slot, const std::string& job, const std::string& jobPath,
                           const std::function<PdfTarget()>& target);
PdfJobOutcome RenderPdfJob(const RenderEnv& env, int slot, const std::string& job, JobFile& file,
                           const std::function<PdfTarget()>& target);

// One rendering: the layout state of the job stream in the writer's
// coordinates (0.1 mm inside the margins, y = baseline of the current line).
class TPdfJobRenderer {
 public:
  // env is copied: it names the context, the events and the pump.
  TPdfJobRenderer(const RenderEnv& env, int slot, TPdf& pdf);

  // Lays out the whole job (bytes as read from the file) between BeginDoc
  // and EndDoc of the writer; errors propagate.
  void Render(const std::string& jobBytes);

  // Steps of the rendering.
  void InitPdf();
  void SetPdfFont(std::int32_t Pitch);
  void FlushUnderline();
  void PdfNewPage();
  void DrawPdfGraphics();
  void DrawPdfBarcode(const std::string& Text);
  void ExecPdfSequence(std::uint8_t command, std::uint8_t n, const std::string& barcode);
  void TextRun(const std::string& dosText);
  void EndOfLine();

  // Page number of the job (1 at its start) and the drawing flags.
  std::int32_t Seite = 1;
  bool Text_gedruckt = false;
  bool Vorschau_Ende = false;

  // Layout state.
  double x = 0;
  double y = 0;
  double LineHeight = 0;
  double CellWidth = 25.4;
  std::int32_t LeftMargin = 0;
  std::int32_t Pitch = 10;
  bool Elite = false;
  std::int32_t UnderlineStart = -1;
  std::int32_t UnderlineY = 0;
  // Set by "F"; the next text run performs the page change.
  bool PageBreakPending = false;
  // An empty line met a pending page change: it is performed before the
  // next text run or sequence, and dropped at the end of the job (no empty
  // last page).
  bool PageChangeOwed = false;

  // Usable height A = PageHeight - Rand_O - Rand_U - 50 (2775 on A4).
  double UsableHeight() const;

 private:
  void DrawOneGraphic(bool header);

  const RenderEnv env_;
  int slot_;
  TPdf& pdf_;
};

}  // namespace dkx
