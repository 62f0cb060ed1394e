#include "render/MailDelivery.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "platform/FileSystem.h"
#include "platform/OutputFile.h"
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

std::string ReadWholeFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) throw std::runtime_error(std::string("Datei kann nicht gelesen werden: ") + std::strerror(errno));
  std::ostringstream s;
  s << f.rdbuf();
  if (f.bad()) throw std::runtime_error("Lesefehler in " + path);
  return s.str();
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
    if (!FileExists(side)) throw std::runtime_error("File not found");
    const SideFileValues v = ParseSideFile(ReadWholeFile(side));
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
      for (const std::string& line : TextLines(ReadWholeFile(side)))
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
    const std::int32_t units = GetFileSizeWords(jobPath);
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

bool IsCountedMailName(const std::string& name) {
  return !name.empty() && name[0] != '?' && std::strchr("ABGLRS", name[0]) == nullptr;
}

void ReleaseMailName(const RenderEnv& env, const std::string& base) {
  if (IsCountedMailName(base)) ::unlink((env.context.folder().mailSend() + "/" + base + ".txt").c_str());
}

void DeleteSideFile(const RenderEnv& env, const std::string& job) {
  const std::string side = SideFilePath(env.context, job);
  if (FileExists(side)) ::unlink(side.c_str());
}

}  // namespace dkx
