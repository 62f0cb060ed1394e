#include "render/MailDelivery.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <vector>

#include "platform/FileSystem.h"
#include "platform/OutputFile.h"
#include "platform/PlacedFile.h"
#include "render/FileNames.h"
#include "render/Lib_KorDOS.h"
#include "render/RenderContext.h"

namespace dkx {

namespace {

constexpr double kSmallJobAgeDays = 0.0003;  // 25.92 seconds

std::string Part(const std::string& s, std::size_t pos, std::size_t n) {
  return pos >= s.size() ? std::string() : s.substr(pos, n);
}

// Text lines: a line ends at LF, a CR right before the LF belongs to the end.
std::vector<std::string> TextLines(const std::string& bytes) {
  std::vector<std::string> lines;
  std::size_t p = 0;
  while (p < bytes.size()) {
    std::size_t e = bytes.find('\n', p);
    std::string line = bytes.substr(p, e == std::string::npos ? std::string::npos : e - p);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    if (e == std::string::npos) break;
    p = e + 1;
  }
  return lines;
}

// The side file, read once through one descriptor: a link or anything else
// that is no regular file under its name gives no routing.
std::string ReadSideFile(const std::string& path) {
  PlacedFile file(path);
  if (!file.ok()) {
    if (file.error() == ENOENT) throw std::runtime_error("File not found");
    throw std::runtime_error("Datei kann nicht gelesen werden: " + PlacedFile::ErrorText(file.error()));
  }
  try {
    return file.readAll();
  } catch (const std::exception&) {
    throw std::runtime_error("Lesefehler in " + path);
  }
}

// The job's size in words (2 bytes), read-only: the job of another user is
// measured like the server's own. -1 when it cannot be opened.
std::int32_t JobSizeWords(const std::string& path) {
  PlacedFile file(path);
  if (!file.ok()) return -1;
  const std::uint64_t words = file.size() / 2;
  const auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
  return static_cast<std::int32_t>(words > max ? max : words);
}

std::string SideFilePath(const RenderContext& context, const std::string& job) {
  return ResolveNameIgnoringCase(context.folder().job(SideFileName(job)));
}

}  // namespace

SideFileValues ParseSideFile(const std::string& bytes) {
  SideFileValues v;
  for (const std::string& line : TextLines(bytes)) {
    if (line.rfind("NUMMER=", 0) == 0) v.Nummer = Part(line, 7, 50);
    if (line.rfind("BELEGART=", 0) == 0) v.Belegart = UpperAscii(Part(line, 9, 50));
  }
  return v;
}

std::string SideFileName(const std::string& job) { return "TXT" + Part(job, 3, std::string::npos); }

bool MailNameIsSafe(const std::string& name) {
  return name.find_first_of(std::string("\\/:\0", 4)) == std::string::npos && name.find("..") == std::string::npos;
}

std::string CopyTxtFile(const RenderEnv& env, int slot, const std::string& job) {
  std::string result;
  const std::string side = SideFilePath(env.context, job);
  const std::string mailSend = env.context.folder().mailSend() + "/";
  try {
    const std::string bytes = ReadSideFile(side);
    const SideFileValues v = ParseSideFile(bytes);
    result.clear();

    bool counted = false;
    if (v.Belegart.size() > 2) {
      const char c = v.Belegart[0];
      if (std::strchr("ABGLRS", c) != nullptr && c != '\0') {
        result = std::string(1, c) + Part(v.Nummer, 6, 2) + Part(v.Nummer, 0, 5);
      } else if (c == 'P') {
        result = "P" + v.Nummer + "00";
        counted = true;
      } else {
        result = std::string(1, c) + v.Belegart[2] + "000000";
        counted = true;
      }
      if (!MailNameIsSafe(result)) result.clear();
    }

    if (!result.empty()) {
      std::string copy;
      for (const std::string& line : TextLines(bytes))
        copy += DosToAnsi(line.size() > kMaxJobLine ? line.substr(0, kMaxJobLine) : line) + "\r\n";
      OutputFile text(mailSend + result + ".txt");
      text.write(copy);
      if (!counted) {
        text.publishReplacing(mailSend + result + ".txt");
      } else {
        // The first name with neither a PDF nor a text copy, claimed by
        // publishing the text copy without replacing.
        for (;;) {
          if (!FileExists(mailSend + result + ".pdf") && text.publishNew(mailSend + result + ".txt")) break;
          result = IncrementName(result);
          // Counting moves other characters up a code ("." becomes "/"):
          // such a name is dropped like a bad one from the side file.
          if (!MailNameIsSafe(result)) {
            result.clear();
            break;
          }
        }
      }
    }
    if (result.empty()) {
      // No name: the side file has served its purpose. With a name it stays
      // until the job's PDF is written (DeleteSideFile).
      DeleteFileOrThrow(side);
    }
    return result;
  } catch (const std::exception& e) {
    env.events.log("Fehler bei CopyTxtFile für " + job + ": " + e.what());
    const std::string jobPath = env.context.folder().job(job);
    const auto st = StatFile(jobPath);
    const double age = st ? env.context.clock().now() - st->modified : 1e9;
    const std::int32_t units = JobSizeWords(jobPath);
    if (age > kSmallJobAgeDays && units < 8) {
      if (env.events.firstJob(slot) == job) {
        env.events.deleteFirstJob(slot);
        env.events.debugLog("SPLDatei " + job + " gelöscht");
      }
    } else if (units > 8) {
      result = "?";
    }
  }
  return result;
}

PdfDestination MailPdfDestination(const std::string& base) {
  if (base == "?") return PdfDestination::Numbered();
  const bool signature = !base.empty() && base[0] == 'S';
  return PdfDestination::In(signature ? PdfDestination::Folder::MailSig : PdfDestination::Folder::MailSend,
                            base + ".pdf");
}

bool IsCountedMailName(const std::string& name) {
  return !name.empty() && name[0] != '?' && std::strchr("ABGLRS", name[0]) == nullptr;
}

void ReleaseMailName(const RenderEnv& env, const std::string& base) {
  if (IsCountedMailName(base)) ::unlink((env.context.folder().mailSend() + "/" + base + ".txt").c_str());
}

void DeleteSideFile(const RenderEnv& env, const std::string& job) {
  const std::string side = SideFilePath(env.context, job);
  // Only a side file goes; a link under its name is not the job's.
  struct stat st {};
  if (::lstat(side.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(side.c_str());
}

}  // namespace dkx
