#pragma once
// The server-wide keys of the configuration: the support line and home
// page the windows show, and the devices and time-out of the raw ports.
#include <map>
#include <string>

namespace dkx {

class IniFile;

inline constexpr int kDefaultPortTimeout = 30;  // seconds, key "Zeitlimit" of section "Ports"

struct ServerSettings {
  // Keys "Support" and "Homepage" of the configuration section: the support
  // line error messages show and the address the about window links to;
  // empty (the default) shows neither.
  std::string supportLine;
  std::string homePage;
  std::map<std::string, std::string> ports;  // "LPT1" -> device path
  int portTimeout = kDefaultPortTimeout;     // seconds without progress on a port

  static ServerSettings Read(const IniFile& ini, const std::string& section);
  // The device path for "LPT1".."LPT9" (any case); other names as given.
  std::string portDevice(const std::string& port) const;
};

}  // namespace dkx
