#pragma once
// What the renderers need from the server while they render one job: the
// logs, the slot's error display, the slot settings they read, the folders,
// the program-end flag and the event pump. The server implements it; tests
// use a small fake. The renderers keep their own layout state, page number
// and drawing flags per call (see RenderState), never in the host.
#include <cstdint>
#include <string>

namespace dkx {

class Canvas;
class EventPump;
class Clock;
class MessageBoxPort;

// The part of a slot record that rendering reads.
struct SlotSettings {
  bool DruTyp = false;         // DOS mode
  std::string K_Name;          // header graphic file, empty = none
  std::uint8_t K_Ausr = 1;     // 0 left, 1 centred, 2 right
  std::int32_t K_RaLR = 20;    // mm
  std::int32_t K_RaOU = 20;    // mm
  std::string F_Name;          // footer graphic file
  std::uint8_t F_Ausr = 1;
  std::int32_t F_RaLR = 20;
  std::int32_t F_RaOU = 20;
  bool GrafS1 = false;         // graphics on page 1 only
  std::int32_t PrintHeight = 2970;  // 0.1 mm
  std::int32_t PrintWidth = 2100;   // 0.1 mm
};

class RenderHost {
 public:
  virtual ~RenderHost() = default;

  virtual void Log(const std::string& text) = 0;
  virtual void DebLog(const std::string& text) = 0;
  virtual void DruLog(const std::string& text) = 0;
  // DruNr may be negative (preview); its absolute value is the slot.
  virtual void SetErrMsg(int DruNr, const std::string& msg) = 0;
  virtual std::string EffDruNr(int DruNr) const = 0;
  // Settings of slot |DruNr| (1..8).
  virtual const SlotSettings& Slot(int DruNr) const = 0;
  virtual std::string AktVerz() const = 0;    // program folder, no trailing separator
  virtual std::string DatenVerz() const = 0;  // job folder
  virtual bool ProgEnde() const = 0;          // program end requested
  // Lets pending events run (before every line of a job, every byte of port output).
  virtual void ProcessMessages() = 0;
  // Brings the overview window up (after a rendering error); nothing headless.
  virtual void ShowMainWindow() = 0;
  // Waits ms milliseconds while letting events run.
  virtual void Delay(int ms) = 0;
  // Deletes entry Item of slot Nr's job list with its file (the e-mail
  // delivery removes jobs it cannot deliver).
  virtual void Del_DruJob(int Nr, int Item) = 0;
  // Entry 0 of slot Nr's job list, empty when the list is empty. The e-mail
  // delivery deletes a job only while it is still first in its list. The
  // server overrides this; the default (no list known) deletes nothing.
  virtual std::string FirstJob(int Nr) const {
    (void)Nr;
    return {};
  }
  // The device path for "LPT1".."LPT9" (configuration section "Ports").
  virtual std::string PortDevice(const std::string& port) const = 0;
  virtual const Clock& clock() const = 0;
  virtual MessageBoxPort& messages() = 0;
};

}  // namespace dkx
