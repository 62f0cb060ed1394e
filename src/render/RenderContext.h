#pragma once
// What a renderer needs while it renders one job, in three parts:
//  - RenderContext: what it reads (folders, slot settings, the slot's label,
//    the program-end request, the clock and message boxes);
//  - RenderEvents: what it reports back (log lines, the slot's error
//    display, the overview window, a job it cannot deliver);
//  - the event pump, explicit: null renders without letting events run
//    (the web page's picture, the command-line tool).
// The server implements context and events; tools and tests have their own.
// The renderers keep their layout state, page number and drawing flags per
// call (see RenderState), never here.
#include <string>

#include "platform/ProgramFolder.h"
#include "render/SlotSettings.h"

namespace dkx {

class Clock;
class EventPump;
class MessageBoxPort;

class RenderContext {
 public:
  virtual ~RenderContext() = default;
  virtual const ProgramFolder& folder() const = 0;
  // Settings of slot |slot| (1..8); a negative number is a preview.
  virtual const SlotSettings& settings(int slot) const = 0;
  // The number the host uses for slot |slot| ("D=" shifts it), as text.
  virtual std::string slotLabel(int slot) const = 0;
  virtual bool stopRequested() const = 0;
  virtual const Clock& clock() const = 0;
  virtual MessageBoxPort& messages() const = 0;
};

class RenderEvents {
 public:
  virtual ~RenderEvents() = default;
  virtual void log(const std::string& text) = 0;
  virtual void debugLog(const std::string& text) = 0;
  virtual void jobLog(const std::string& text) = 0;
  // Shows msg in slot |slot|'s status for a while (the error display).
  virtual void slotError(int slot, const std::string& msg) = 0;
  // Brings the overview window up (after a rendering error); nothing headless.
  virtual void showOverview() = 0;
  // The first entry of the slot's job list, empty when none is known. The
  // e-mail delivery deletes a job it cannot deliver only while it is first.
  virtual std::string firstJob(int slot) const = 0;
  // Deletes the first entry of the slot's job list with its file.
  virtual void deleteFirstJob(int slot) = 0;
};

// The three parts for one call. pump may be null.
struct RenderEnv {
  const RenderContext& context;
  RenderEvents& events;
  EventPump* pump = nullptr;

  void processEvents() const;
};

}  // namespace dkx
