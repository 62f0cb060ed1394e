#include "render/FileNames.h"

#include <sys/stat.h>

#include <limits>

#include "platform/FileSystem.h"
#include "platform/MessageBoxPort.h"

namespace dkx {

namespace {

// Anything under the name blocks it: a file, a folder, a link (also one
// that leads nowhere), a FIFO. Such a name could never be published.
bool NameExists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

std::string IncrementName(std::string name) {
  for (std::size_t i = name.size(); i-- > 0;) {
    char& c = name[i];
    if (c == '9') {
      c = '0';
    } else if (c == 'Z') {
      c = 'A';
    } else if (c == 'z') {
      c = 'a';
    } else {
      c = static_cast<char>(static_cast<unsigned char>(c) + 1);
      break;
    }
  }
  return name;
}

std::string GetNextFileName(const std::string& FileName, MessageBoxPort& messages) {
  const auto slash = FileName.find_last_of('/');
  const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  const std::string folder = FileName.substr(0, nameStart);
  const std::string namePart = FileName.substr(nameStart);
  const auto dot = namePart.find_last_of('.');
  std::string base = dot == std::string::npos ? namePart : namePart.substr(0, dot);
  const std::string ext = dot == std::string::npos ? std::string() : namePart.substr(dot);

  for (;;) {
    const std::string candidate = folder + base + ext;
    if (!NameExists(candidate)) return candidate;
    base = IncrementName(base);
    if (folder + base + ext == FileName) {
      messages.error("Es konnte kein freier Dateiname gefunden werden.\nGetNextFileName (" + namePart + ")\n");
      base = "ERROR-" + base;
    }
  }
}

std::int32_t GetFileSizeWords(const std::string& FileName) {
  // The file must be open for writing: root opens a read-only file anyway,
  // so its permission bits are checked too.
  struct stat st {};
  if (::stat(FileName.c_str(), &st) == 0 && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return -1;
  SizeProbe probe = ProbeFileSize(FileName);
  if (!probe.ok) return -1;
  const std::uint64_t words = probe.size / 2;
  const auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
  return static_cast<std::int32_t>(words > max ? max : words);
}

}  // namespace dkx
