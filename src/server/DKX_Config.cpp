// The slot table's set-up and its configuration file: the printer choice
// lists, loading and saving the twelve keys per slot, the device paths of
// the ports, and reading each slot's printable page size.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/FileSystem.h"
#include "platform/IniFile.h"
#include "platform/PrintService.h"
#include "platform/TextCodec.h"
#include "server/DKX_MainForm.h"

namespace dkx {

namespace {

constexpr const char* kConfigFileName = "KOR_DKX.INI";
constexpr const char* kPortsSection = "Ports";

// The names offered after the installed printers, in this order.
constexpr const char* kSpecialNames[] = {
    kMailPrinter,   kPdfPrinter,    "Net Use LPT1", "Net Use LPT2", "Net Use LPT3", "Net Use LPT4",
    "Net Use LPT5", "Net Use LPT6", "Net Use LPT7", "Net Use LPT8", "Net Use LPT9",
};

std::string Key(const char* name, int n) { return std::string(name) + std::to_string(n); }

// A graphic margin as the properties dialog can hold it: 0..999 mm.
std::int32_t Margin(std::int32_t mm) { return std::clamp<std::int32_t>(mm, 0, 999); }

// True when the slot's jobs take a path without a printer: PDF, e-mail, or
// raw port output (DOS mode with a port LPT1..LPT9 in the name). The same
// choice as the print dispatch makes.
bool UsesNoPrinter(const TNetzdrucker& s) {
  if (s.Drucker == kPdfPrinter || s.Drucker == kMailPrinter) return true;
  if (!s.DruTyp) return false;
  const std::string up = UpperAscii(s.Drucker);
  auto p = up.find("LPT");
  return p != std::string::npos && p + 3 < up.size() && up[p + 3] >= '1' && up[p + 3] <= '9';
}

int FindPrinter(const std::vector<std::string>& printers, const std::string& name) {
  for (std::size_t i = 0; i < printers.size(); ++i)
    if (EqualsIgnoringCase(printers[i], name)) return static_cast<int>(i);
  return -1;
}

void ReadPrintableSize(TMainForm& m, int n) {
  TNetzdrucker& s = m.ND[n];
  s.PrintHeight = m.printer().printableHeightMm() * 10;
  s.PrintWidth = m.printer().printableWidthMm() * 10;
  if (s.PrintHeight > 2960) s.PrintHeight = 2860;
}

// Step 3-4 of loading a slot: an installed printer is made current, reset
// to its driver defaults and asked for its printable size.
void ReadPageSizeAtLoad(TMainForm& m, int n) {
  TNetzdrucker& s = m.ND[n];
  if (s.Drucker.empty() || s.Drucker == kNoPrinter) return;
  int index = FindPrinter(m.Printers, s.Drucker);
  if (index < 0) return;  // special names and printers not installed keep their size
  m.printer().selectPrinter(index);
  m.printer().resetToDefaults();
  if (auto copies = m.printer().copies()) m.DebLog("Drucker " + std::to_string(n) + ": Kopien=" + std::to_string(*copies));
  ReadPrintableSize(m, n);
}

}  // namespace

std::string TMainForm::ConfigFile() const { return AktVerz_ + "/" + kConfigFileName; }

void TMainForm::Init_Drukkomat() {
  DebLog("Init Drukkomat");
  // The start-up sequence has taken the printer list already; taken here
  // when the slots are set up on their own.
  if (Printers.empty()) Printers = printer_.printers();
  for (int n = 1; n <= 8; ++n) {
    TNetzdrucker& s = ND[n];
    s.DruckerListe = Printers;
    for (const char* name : kSpecialNames) s.DruckerListe.emplace_back(name);
    s.PageSize_Changed = true;
    s.PrintHeight = 2970;
    s.PrintWidth = 2100;
    s.ErrMsg.clear();
    s.ErrCount = 0;
  }
  LoadConfig();
}

void TMainForm::LoadConfig() {
  const std::string section = ConfigSection();
  DebLog("Lade " + section);
  IniFile ini(ConfigFile());
  for (int n = 1; n <= 8; ++n) {
    TNetzdrucker& s = ND[n];
    s.Drucker = ini.readString(section, Key("ND-", n), kNoPrinter);
    if (s.Drucker.empty()) s.Drucker = kNoPrinter;
    if (s.Drucker == kLegacyMailPrinter) s.Drucker = kMailPrinter;
    s.Fach = ini.readInteger(section, Key("P-Fach-", n), -1);
    s.DruTyp = ini.readBool(section, Key("DruTyp-", n), false);
    s.K_Name = CutUtf8Chars(ini.readString(section, Key("K-Name-", n), ""), 255);
    s.K_Ausr = static_cast<std::uint8_t>(ini.readInteger(section, Key("K-Ausr-", n), 1) & 0xFF);
    s.K_RaLR = Margin(ini.readInteger(section, Key("K-RaLR-", n), 20));
    s.K_RaOU = Margin(ini.readInteger(section, Key("K-RaOU-", n), 20));
    s.F_Name = CutUtf8Chars(ini.readString(section, Key("F-Name-", n), ""), 255);
    s.F_Ausr = static_cast<std::uint8_t>(ini.readInteger(section, Key("F-Ausr-", n), 1) & 0xFF);
    s.F_RaLR = Margin(ini.readInteger(section, Key("F-RaLR-", n), 20));
    s.F_RaOU = Margin(ini.readInteger(section, Key("F-RaOU-", n), 20));
    s.GrafS1 = ini.readBool(section, Key("GrafS1-", n), false);
    s.DruPause = false;
    SetStatus(n, ndCheck);
    ReadPageSizeAtLoad(*this, n);
  }
  SupportLine = ini.readString(section, "Support", "");
  HomePage = ini.readString(section, "Homepage", "");
  // Device paths of the raw port output; an empty value keeps the default.
  Ports.clear();
  for (int p = 1; p <= 9; ++p) {
    const std::string port = "LPT" + std::to_string(p);
    const std::string def = "/dev/lp" + std::to_string(p - 1);
    std::string device = ini.readString(kPortsSection, port, def);
    Ports[port] = device.empty() ? def : device;
  }
  // Seconds a port may take no byte before its job is ended with an error.
  PortTimeout = ini.readInteger(kPortsSection, "Zeitlimit", kDefaultPortTimeout);
  if (PortTimeout < 1) PortTimeout = kDefaultPortTimeout;
  CFG_Changed = false;
}

void TMainForm::UpdatePageSize(int DruNr) {
  TNetzdrucker& s = ND[DruNr];
  if (s.Drucker.empty() || s.Drucker == kNoPrinter) return;
  int index = FindPrinter(Printers, s.Drucker);
  try {
    printer_.selectPrinter(index);
  } catch (const PrintError& ex) {
    // A slot whose output uses no printer (PDF, e-mail, raw port) still
    // prints without a default printer; it keeps its page size.
    if (index >= 0 || !UsesNoPrinter(s)) throw;
    DebLog("Kein Standarddrucker, Seitengröße bleibt " + std::to_string(s.PrintWidth) + "x" +
           std::to_string(s.PrintHeight) + " [ND" + EffDruNr(DruNr) + "]");
    return;
  }
  ReadPrintableSize(*this, DruNr);
}

void TMainForm::SaveConfig() {
  const std::string section = ConfigSection();
  DebLog("Speichern " + section);
  IniFile ini(ConfigFile());
  for (int n = 1; n <= 8; ++n) {
    const TNetzdrucker& s = ND[n];
    ini.writeString(section, Key("ND-", n), s.Drucker);
    ini.writeInteger(section, Key("P-Fach-", n), s.Fach);
    ini.writeBool(section, Key("DruTyp-", n), s.DruTyp);
    ini.writeString(section, Key("K-Name-", n), s.K_Name);
    ini.writeInteger(section, Key("K-Ausr-", n), s.K_Ausr);
    ini.writeInteger(section, Key("K-RaLR-", n), s.K_RaLR);
    ini.writeInteger(section, Key("K-RaOU-", n), s.K_RaOU);
    ini.writeString(section, Key("F-Name-", n), s.F_Name);
    ini.writeInteger(section, Key("F-Ausr-", n), s.F_Ausr);
    ini.writeInteger(section, Key("F-RaLR-", n), s.F_RaLR);
    ini.writeInteger(section, Key("F-RaOU-", n), s.F_RaOU);
    ini.writeBool(section, Key("GrafS1-", n), s.GrafS1);
  }
  // All keys go out together or none: a failure throws before anything of
  // the file changes, and CFG_Changed stays set.
  ini.save();
  CFG_Changed = false;
}

}  // namespace dkx
