#include "server/ServerSettings.h"

#include "platform/FileSystem.h"
#include "platform/IniFile.h"

namespace dkx {

namespace {

constexpr const char* kPortsSection = "Ports";

}  // namespace

ServerSettings ServerSettings::Read(const IniFile& ini, const std::string& section) {
  ServerSettings s;
  s.supportLine = ini.readString(section, "Support", "");
  s.homePage = ini.readString(section, "Homepage", "");
  s.settleTime = ini.readInteger(section, "Ruhezeit", kDefaultSettleTime);
  if (s.settleTime < 0) s.settleTime = kDefaultSettleTime;
  // Device paths of the raw port output; an empty value keeps the default.
  for (int p = 1; p <= 9; ++p) {
    const std::string port = "LPT" + std::to_string(p);
    const std::string def = "/dev/lp" + std::to_string(p - 1);
    std::string device = ini.readString(kPortsSection, port, def);
    s.ports[port] = device.empty() ? def : device;
  }
  // Seconds a port may take no byte before its job is ended with an error.
  s.portTimeout = ini.readInteger(kPortsSection, "Zeitlimit", kDefaultPortTimeout);
  if (s.portTimeout < 1) s.portTimeout = kDefaultPortTimeout;
  return s;
}

std::string ServerSettings::portDevice(const std::string& port) const {
  auto it = ports.find(UpperAscii(port));
  if (it != ports.end()) return it->second;
  if (port.size() == 4 && port[3] >= '1' && port[3] <= '9') return "/dev/lp" + std::to_string(port[3] - '1');
  return port;
}

}  // namespace dkx
