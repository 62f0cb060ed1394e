#pragma once
// The server-wide keys of the configuration: the support line and home
// page the windows show, how long a job file must stay unchanged before it
// is taken, and the devices and time-out of the raw ports.
#include <map>
#include <string>

namespace dkx {

class IniFile;

inline constexpr int kDefaultPortTimeout = 30;  // seconds, key "Zeitlimit" of section "Ports"
inline constexpr int kDefaultSettleTime = 2;    // seconds, key "Ruhezeit" of the configuration section

struct ServerSettings {
  // Keys "Support" and "Homepage" of the configuration section: the support
  // line error messages show and the address the about window links to;
  // empty (the default) shows neither.
  std::string supportLine;
  std::string homePage;
  // Key "Ruhezeit": seconds a job file's size and modification time must
  // stay the same, as the scans see them, before it is listed. Nothing tells
  // that a writer on a share is still at work; 0 lists a job once two scans
  // in a row saw it the same.
  int settleTime = kDefaultSettleTime;
  std::map<std::string, std::string> ports;  // "LPT1" -> device path
  int portTimeout = kDefaultPortTimeout;     // seconds without progress on a port

  static ServerSettings Read(const IniFile& ini, const std::string& section);
  // The device path for "LPT1".."LPT9" (any case); other names as given.
  std::string portDevice(const std::string& port) const;
};

}  // namespace dkx
