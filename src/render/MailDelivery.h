#pragma once
// E-mail delivery: the name of an e-mail PDF comes from the job's side file
// (job SPL0005.1 -> side file TXT0005.1 in the job folder, found ignoring
// case), and the side file is copied as a Windows-1252 text next to the PDF
// in the MailSend folder for the mail that goes with it.
//
// How the dispatcher uses it for one job of a slot:
//
//   std::string base = CopyTxtFile(env, slot, job);
//   if (!base.empty()) {
//     PdfJobOutcome r = SaveToPDF(env, slot, job, MailPdfDestination(base));
//     if (r.jobDone()) {                    // written, or never will be
//       DeleteSideFile(env, job);
//       delete the job;
//     } else {                              // job and side file stay and
//       ReleaseMailName(env, base);         // are tried again
//     }
//   }
//
// The side file is kept until the job's PDF is written, so a PDF that fails
// (a full disk, a folder without write access) is retried with its routing.
//
// Several servers may fill one MailSend folder. A counted name (Belegart P
// and the letters other than A, B, G, L, R, S) is claimed by its text copy,
// which is published without replacing (OutputFile::publishNew): a name
// another server holds, by its PDF or its text copy, is counted on. The text
// copy is complete before the PDF appears, which is what a mail program
// watching the folder starts on.
#include <string>

#include "render/PdfDestination.h"

namespace dkx {

struct RenderEnv;

// Side-file values: "NUMMER=" gives characters 8..57 of its line as they
// are, "BELEGART=" characters 10..59 in upper case; the last line with a key
// counts. Lines end at LF or CR LF.
struct SideFileValues {
  std::string Nummer;
  std::string Belegart;
};
SideFileValues ParseSideFile(const std::string& bytes);

// The side file's bare name: "TXT" + job without its first three characters.
std::string SideFileName(const std::string& job);

// A mail name is a bare file name: none with "\", "/", ":", two dots in a row
// or a NUL byte is used.
bool MailNameIsSafe(const std::string& name);

// The mail name for job of slot (1..8), or empty when none can be made
// now; "?" sends the job to the PDF folder instead.
// - Belegart A, B, G, L, R, S: letter + Nummer[7..8] + Nummer[1..5].
// - Belegart P: "P" + Nummer + "00", counted up (IncrementName) while
//   MailSend/<name>.pdf exists; any other letter c: c + Belegart[3] +
//   "000000", counted up the same way.
// - Belegart of two characters or fewer, or an unsafe name: empty; the side
//   file is deleted at once (the job stays, and at its next turn the error
//   rules below decide).
// - With a name, the side file is copied line by line (each cut to 255
//   bytes, translated DOS -> ANSI, ended by CR LF) into MailSend/<name>.txt
//   and kept; DeleteSideFile removes it once the PDF is written.
// - Any error (no side file: "File not found"; a copy that cannot be
//   written) is logged as "Fehler bei CopyTxtFile für <job>: <message>";
//   then a job file older than 25.92 s holding fewer than 16 bytes is
//   deleted (env.events.deleteFirstJob) when it is still first in the slot's
//   list ("SPLDatei <job> gelöscht"), one of 18 bytes or more gives "?",
//   anything else keeps the result made so far.
std::string CopyTxtFile(const RenderEnv& env, int slot, const std::string& job);

// Where the PDF of a mail name from CopyTxtFile goes: "?" to a numbered PDF
// in "PDFs"; a name of Belegart S (beginning with "S") to MailSig; any other
// to MailSend. The PDF is named base + ".pdf".
PdfDestination MailPdfDestination(const std::string& base);

// Removes the side file of job when there is one; errors are ignored.
void DeleteSideFile(const RenderEnv& env, const std::string& job);

// Whether a mail name is counted up to a free one (and so never replaces a
// file) rather than replacing the files of its predecessor.
bool IsCountedMailName(const std::string& name);

// After the PDF of a counted mail name failed: its text copy is removed, so
// the name is free again and no text waits for a PDF that never comes.
void ReleaseMailName(const RenderEnv& env, const std::string& base);

}  // namespace dkx
