#pragma once
// The server's command line: the arguments joined with blanks, cut to 255
// characters, upper-cased (ASCII), and searched for each option's first
// occurrence anywhere in the line.
#include <string>
#include <vector>

namespace dkx {

struct CommandLineOptions {
  std::string line;            // the joined, cut, upper-cased line
  bool jobLog = false;         // "/JOBS"
  std::string instance = "1";  // "K=" up to the next blank
  int firstSlotNumber = 1;     // "D=" one or two digits
  bool hasJobFolder = false;   // "V=" given
  std::string jobFolder;       // "V=" up to the next blank, in its original case
  bool logTime = false;        // "/T"
  bool debug = false;          // "/D"
  bool noGui = false;          // "/NOGUI": run without window or tray icon
};

// Pure: the same arguments always give the same options. The V= value keeps
// the case it was typed in (paths are case-sensitive here); everything else
// is read from the upper-cased line.
CommandLineOptions ParseCommandLine(const std::vector<std::string>& args);

}  // namespace dkx
