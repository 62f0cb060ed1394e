// Slot states: evaluation, the status label's text and colours, the error
// display and its countdown, the printer change and the pause switch.
#include "platform/FileSystem.h"
#include "platform/TextCodec.h"
#include "server/DKX_MainForm.h"

namespace dkx {

namespace {

constexpr TColor kAmber = 1556200;  // RGB 232, 190, 23

struct StatusLook {
  const char* text;  // nullptr: keep / use ErrMsg
  TColor font;
  TColor back;
};

// Label text and colours per state, in the order of ND_StatusType.
constexpr StatusLook kLooks[] = {
    {nullptr, clBlack, clBtnFace},                    // ndCheck (never shown)
    {"nicht benutzt", clRed, clBtnFace},              // ndNotUsed
    {"Drucker-Name unbekannt", clRed, clBtnFace},     // ndUnknown
    {"Ausdruck gestartet", clGreen, clBtnFace},       // ndPrinting
    {"warte auf Druckjob", clGreen, clBtnFace},       // ndWaiting
    {nullptr, clYellow, clRed},                       // ndError: text is ErrMsg
    {"angehalten", kAmber, clBtnFace},                // ndStoped
};

}  // namespace

bool TMainForm::NameUsable(const std::string& name) const {
  for (const auto& p : Printers)
    if (EqualsIgnoringCase(p, name)) return true;
  return name.compare(0, 7, "Net Use") == 0 || name == kPdfPrinter || name == kMailPrinter;
}

void TMainForm::SetStatus(int DruNr, ND_StatusType status) {
  if (DruNr < 1 || DruNr > 8) {
    Log("Falsche Drucker-Nr. bei SetStatus (" + std::to_string(DruNr) + ")");
    DruNr = 1;
  }
  TNetzdrucker& s = ND[DruNr];
  // The state is taken before anything is logged: a log line that cannot be
  // written must not leave the slot in its old state (a slot left in
  // ndPrinting would stop all printing).
  if (status != ndCheck) {
    s.Status = status;
  } else {
    if (!NameUsable(s.Drucker))
      s.Status = s.Drucker == kNoPrinter ? ndNotUsed : ndUnknown;
    else if (s.DruPause)
      s.Status = ndStoped;
    else if (s.ErrCount >= 1)
      s.Status = ndError;
    else
      s.Status = ndWaiting;
  }
  const StatusLook& look = kLooks[s.Status];
  if (s.Status == ndError)
    s.StatusText = s.ErrMsg;
  else if (look.text)
    s.StatusText = look.text;
  s.StatusColor = look.back;
  s.StatusFont = look.font;
  if (status == ndCheck) DebLog("Prüfe Status [ND" + EffDruNr(DruNr) + "]");
  notifySlot(DruNr);
  ProcessMessages();
  DebLog("Status gesetzt auf " + s.StatusText + " [ND" + EffDruNr(DruNr) + "]");
}

void TMainForm::SetErrMsg(int DruNr, const std::string& msg) {
  DruNr = DruNr < 0 ? -DruNr : DruNr;
  if (DruNr < 1 || DruNr > 8) DruNr = 1;
  ND[DruNr].ErrMsg = CutUtf8Chars(msg, 30);
  ND[DruNr].ErrCount = 30;
  Log("Set ErrorMsg " + msg + " [ND" + EffDruNr(DruNr) + "]");
  // While the slot's job is being output the slot stays in ndPrinting, so no
  // tick starts a second job meanwhile; the evaluation at the end of the
  // print request shows the error then.
  if (ND[DruNr].Status != ndPrinting) SetStatus(DruNr, ndError);
}

bool TMainForm::DOSMode_moeglich(int DruNr) const {
  std::string up = UpperAscii(ND[DruNr].Drucker);
  auto p = up.find("LPT");
  return p != std::string::npos && p + 3 < up.size() && up[p + 3] >= '0' && up[p + 3] <= '9';
}

void TMainForm::coDruckerChange(int n, const std::string& text) {
  if (n < 1 || n > 8) return;
  TNetzdrucker& s = ND[n];
  s.Drucker = text;
  Log("Anderen Drucker gewählt: " + text + " [ND" + EffDruNr(n) + "]");
  // A slot that is printing is evaluated when its print request ends.
  if (s.Status != ndPrinting) SetStatus(n, ndCheck);
  if (!DOSMode_moeglich(n)) s.DruTyp = false;
  s.PageSize_Changed = true;
  CFG_Changed = true;
  notifySlot(n);
}

void TMainForm::DruPauseClick(int n, bool checked) {
  if (n >= 1 && n <= 8) ND[n].DruPause = checked;
  DebLog(std::string(checked ? "Drucker angehalten" : "Drucker wieder freigegeben") + " [ND" +
         EffDruNr(n < 1 || n > 8 ? 1 : n) + "]");
  if (n < 1 || n > 8) {
    Log("Falsche Drucker-Nr. bei PauseClick (" + std::to_string(n) + ")");
    n = 1;
  }
  if (ND[n].Status != ndPrinting) SetStatus(n, ndCheck);
}

}  // namespace dkx
