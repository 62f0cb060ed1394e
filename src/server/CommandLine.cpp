#include "server/CommandLine.h"

#include "platform/FileSystem.h"

namespace dkx {

namespace {

// Characters after the first occurrence of key up to the next blank, taken
// from source (the same positions as in the upper-cased line).
std::string ValueAfter(const std::string& upper, const std::string& source, const std::string& key, bool* found) {
  auto p = upper.find(key);
  *found = p != std::string::npos;
  if (!*found) return {};
  auto start = p + key.size();
  auto end = upper.find(' ', start);
  if (end == std::string::npos) end = upper.size();
  return source.substr(start, end - start);
}

}  // namespace

CommandLineOptions ParseCommandLine(const std::vector<std::string>& args) {
  std::string joined;
  for (const auto& a : args) joined += a + " ";
  if (joined.size() > 255) joined.resize(255);
  CommandLineOptions o;
  o.line = UpperAscii(joined);
  const std::string& l = o.line;

  bool found = false;
  std::string k = ValueAfter(l, l, "K=", &found);
  if (found && !k.empty()) o.instance = k;

  std::string d = ValueAfter(l, l, "D=", &found);
  if (found) {
    std::size_t n = 0;
    while (n < d.size() && d[n] >= '0' && d[n] <= '9') ++n;
    if (n == 1 || n == 2) o.firstSlotNumber = std::stoi(d.substr(0, n));
  }

  o.jobFolder = ValueAfter(l, joined, "V=", &o.hasJobFolder);

  // Folder paths here are written with "/", so the switches are not looked
  // for inside the V= value: "V=/tmp/jobs" must not switch on "/T" or "/JOBS".
  std::string switches = l;
  if (o.hasJobFolder) {
    auto p = l.find("V=") + 2;
    switches.replace(p, o.jobFolder.size(), o.jobFolder.size(), ' ');
  }
  o.jobLog = switches.find("/JOBS") != std::string::npos;
  o.logTime = switches.find("/T") != std::string::npos;
  o.debug = switches.find("/D") != std::string::npos;
  o.noGui = switches.find("/NOGUI") != std::string::npos;
  return o;
}

}  // namespace dkx
