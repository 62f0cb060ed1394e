#pragma once
// The fuzz targets by name: one step per parser of outside input. A step
// returns false when an invariant of its result does not hold; a crash or an
// out-of-bounds access (under the sanitizers) is a finding too. The libFuzzer
// executables (one per target, *_fuzz.cpp) and the replay test of the
// committed corpora (FuzzCorpus_test.cpp) share them.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "barcode/BarcodeFuzzBody.h"
#include "platform/IniFile.h"
#include "render/CanvasRender.h"
#include "render/PdfFuzzBody.h"
#include "render/PdfTestContext.h"
#include "render/RenderFuzzBody.h"
#include "support/RecordingCanvas.h"
#include "support/TestSupport.h"

namespace dkx::fuzz {

inline test::PdfTestContext& SharedContext() {
  static auto ctx = std::make_unique<test::PdfTestContext>();
  return *ctx;
}

// Frees what the context recorded during one input, so that an input
// allocates no more than it frees (libFuzzer runs a full leak scan after any
// input that does, which would slow the target down many times).
inline bool ForgetRecords(test::PdfTestContext& ctx, bool result) {
  std::vector<std::string>().swap(ctx.logs);
  std::vector<std::string>().swap(ctx.debugLogs);
  std::vector<std::string>().swap(ctx.jobLogs);
  std::vector<std::pair<int, std::string>>().swap(ctx.slotErrors);
  std::vector<int>().swap(ctx.deleted);
  for (auto& list : ctx.jobs) std::vector<std::string>().swap(list);
  return result;
}

// A job stream through the canvas renderer on the recording canvas. The
// first byte picks printer mode or preview, the rest is the job file. The
// only refusal a job may meet is the barcode generator's, which ends in the
// error guard with its two log lines.
inline bool CanvasJobStep(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return true;
  test::PdfTestContext& ctx = SharedContext();
  const int slot = (data[0] & 1) ? -1 : 1;
  ctx.addJob("SPL0001.1", std::string(reinterpret_cast<const char*>(data + 1), size - 1));
  test::RecordingCanvas canvas;
  const PrintFileResult r = PrintFile(ctx.env(), canvas, slot, "SPL0001.1");
  if (!r.opened || r.Seite < 1) return ForgetRecords(ctx, false);
  if (r.failed)
    return ForgetRecords(ctx, ctx.logs.size() == 2 &&
                                  ctx.logs[0] == "Fehler beim Lesen der Sourcedatei SPL0001.1 [PrintFile]");
  return ForgetRecords(ctx, true);
}

// A job stream through SaveToPDF; the PDF must be well formed.
inline bool PdfJobStep(const std::uint8_t* data, std::size_t size) {
  return ForgetRecords(SharedContext(), PdfJobFuzzStep(SharedContext(), data, size));
}

// A side file read by CopyTxtFile.
inline bool SideFileStep(const std::uint8_t* data, std::size_t size) {
  return ForgetRecords(SharedContext(), SideFileFuzzStep(SharedContext(), data, size));
}

// The profile (INI) reader and writer: any file reads; a key written and
// saved reads back, and keys read before keep their values.
inline bool IniStep(const std::uint8_t* data, std::size_t size) {
  static auto dir = std::make_unique<test::TempDir>();
  const std::string path = dir->file("KOR_DKX.INI");
  test::WriteFile(path, std::string(reinterpret_cast<const char*>(data), size));

  IniFile ini(path);
  const std::string nd = ini.readString("Konfiguration-1", "ND-1", "<none>");
  const std::int32_t typ = ini.readInteger("Konfiguration-1", "DruTyp-1", -7);
  const std::string port = ini.readString("Ports", "LPT3", "");
  ini.readBool("Einstellungen", "LogV", false);
  if (!IsValidUtf8(nd) || !IsValidUtf8(port)) return false;

  ini.writeString("FuzzSection", "Written", "value \xc3\xa4 1");
  ini.writeInteger("Konfiguration-1", "Counter", 42);
  try {
    ini.save();
  } catch (const IniWriteError&) {
    return false;  // the folder is writable
  }
  IniFile again(path);
  if (!(again.readString("FuzzSection", "Written", "") == "value \xc3\xa4 1" &&
        again.readInteger("Konfiguration-1", "Counter", 0) == 42 &&
        again.readString("Konfiguration-1", "ND-1", "<none>") == nd &&
        again.readInteger("Konfiguration-1", "DruTyp-1", -7) == typ && again.readString("Ports", "LPT3", "") == port))
    return false;

  // The server writes back what it read, now as UTF-8: it reads back the same.
  if (nd == "<none>") return true;
  again.writeString("Konfiguration-1", "ND-1", nd);
  try {
    again.save();
  } catch (const IniWriteError&) {
    return false;
  }
  IniFile third(path);
  return third.readString("Konfiguration-1", "ND-1", "<none>") == nd &&
         third.readInteger("Konfiguration-1", "DruTyp-1", -7) == typ && third.readString("Ports", "LPT3", "") == port;
}

struct FuzzTarget {
  const char* name;  // also the folder of its corpus
  bool (*step)(const std::uint8_t*, std::size_t);
};

inline constexpr FuzzTarget kFuzzTargets[] = {
    {"canvas_job", CanvasJobStep},  {"pdf_job", PdfJobStep},   {"side_file", SideFileStep},
    {"job_reader", JobStreamFuzzStep}, {"bmp", BmpFuzzStep},     {"jpeg", JpegFuzzStep},
    {"ini", IniStep},               {"barcode", BarcodeFuzzStep},
};

}  // namespace dkx::fuzz
