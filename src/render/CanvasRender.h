#pragma once
// PrintFile: draws one job onto a canvas, character by character at computed
// positions: a printer page (0.1 mm, y up) or the preview (0.1 mm, y down).
//
// Mode: slot > 0 prints for that slot; slot <= 0 draws the preview of slot
// |slot| (page 1 only). Slot settings, folders and the program-end flag come
// from env.context, logs and the error display go to env.events, and
// env.pump (when there is one) runs before every line.
//
// All layout state, the page number (Seite) and the flags Text_gedruckt and
// Vorschau_Ende belong to the one call; nothing is kept in the context or
// in globals, so a print request running inside a preview rendering (through
// the event pump) cannot disturb it. The outcome comes back as the result.
//
// Page changes in printer mode go through the print service: newPage() is
// called and drawing continues on printer->canvas() with the font carried
// over. Without a print service (tests, image output) page changes keep
// drawing on the given canvas.
#include <cstdint>
#include <string>

namespace dkx {

class Canvas;
class JobFile;
class PrintService;
struct RenderEnv;

struct PrintFileResult {
  bool opened = false;            // the job file could be opened
  bool failed = false;            // the rendering ended in its error guard
  bool Text_gedruckt = false;     // a character was drawn since the last
                                  // initialisation or page change
  std::int32_t Seite = 0;         // the page the rendering ended on
  bool Vorschau_Ende = false;     // the preview reached its second page
};

// Reads job from the job folder and draws it. Errors are reported through
// env.events (logs, slotError) and never thrown; the canvas keeps what was
// drawn.
PrintFileResult PrintFile(const RenderEnv& env, Canvas& canvas, int slot, const std::string& job,
                          PrintService* printer = nullptr);
// The same with the job file opened by the caller (open failures are
// reported here as for the file's own open); the file is closed when done.
PrintFileResult PrintFile(const RenderEnv& env, Canvas& canvas, int slot, const std::string& job, JobFile& file,
                          PrintService* printer = nullptr);

// Line height without "Z": from the printable height and width in 0.1 mm.
double DefaultLineHeight(std::int32_t printHeight, std::int32_t printWidth);

}  // namespace dkx
