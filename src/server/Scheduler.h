#pragma once
// The 500 ms tick and the print requests. A tick moves the title (start-up
// countdown, then a running row of dots), counts the error displays down,
// scans the job folder for every slot that can print, and posts a print
// request for the next slot in round-robin order. A request outputs one
// job, evaluates its slot and posts the next request at once while jobs
// wait (the drain), so a billing run is not paced by the tick.
#include <array>
#include <functional>
#include <string>
#include <vector>

#include "platform/Clock.h"

namespace dkx {

class Dispatcher;
class EventPump;
class JobFolder;
class PrintService;
class ServerLog;
class ServerObserver;
class SlotTable;

inline constexpr const char* kBaseTitle = "KORVAL Drukkomat  -  Druckerübersicht  ";
inline constexpr int kStartupTicks = 25;

class Scheduler {
 public:
  Scheduler(SlotTable& slots, JobFolder& jobs, Dispatcher& dispatcher, ServerLog& log, PrintService& printer,
            EventPump& pump, const Clock& clock, ServerObserver& observer, const bool& stopRequested);

  // Starts the ticks with the start-up delay.
  void start();
  // Ticks are ignored from now on.
  void stop() { enabled_ = false; }
  bool enabled() const { return enabled_; }
  void tick();

  // When nothing is printing and the start-up delay is over: the next slot
  // in round-robin order with a waiting job gets its print request posted.
  // drain: called as a request ends; a slot whose last job stayed listed
  // (its output failed) waits for the next tick, so a lasting failure is
  // not retried at once, again and again. Returns whether one was posted.
  bool postNextRequest(bool drain = false);
  // The posted print request of slot n: reads the slot's page size when its
  // printer changed, saves changed settings, outputs the first job.
  void handleRequest(int n);

  const std::string& caption() const { return caption_; }
  TDateTime lastTick() const { return lastTick_; }
  int lastServedSlot() const { return lastServed_; }
  bool dispatching() const { return dispatching_; }
  // Whether a tick or a print request is under way: whatever runs now (a
  // click handled while the renderer lets events run) runs inside it.
  bool working() const { return inTick_ || inRequest_; }
  // When what waits for the work under way runs.
  enum class Outside {
    // At the work's end, before the next print request is posted: a pause,
    // a deletion or new settings hold for the next job already.
    BeforeNextRequest,
    // Once the next request is posted: a window that waits for input (a
    // modal dialog) opened then lets the printing go on in its own loop.
    AfterNextRequest,
  };
  // Runs fn at once when no tick or print request is under way; otherwise
  // when that work has ended, as when says.
  void runOutsideWork(std::function<void()> fn, Outside when = Outside::BeforeNextRequest);
  // Runs fn between jobs, from a tick, at most once per interval (days):
  // upkeep that must not run inside a print request.
  void setUpkeep(std::function<void()> fn, TDateTime interval) {
    upkeep_ = std::move(fn);
    upkeepInterval_ = interval;
    lastUpkeep_ = clock_.now();
  }
  // For tests: the start-up delay is over at once.
  void skipStartupDelay() { startupTicks_ = 0; }

 private:
  SlotTable& slots_;
  JobFolder& jobs_;
  Dispatcher& dispatcher_;
  ServerLog& log_;
  PrintService& printer_;
  EventPump& pump_;
  const Clock& clock_;
  ServerObserver& observer_;
  const bool& stopRequested_;

  std::string caption_ = "KORVAL Drukkomat  -  Druckerübersicht";
  bool enabled_ = false;
  bool inTick_ = false;       // a tick is running
  bool dispatching_ = false;  // a print request is being handled
  bool inRequest_ = false;    // handleRequest runs (also its evaluation after the output)
  int startupTicks_ = kStartupTicks;
  int lastServed_ = 1;
  TDateTime lastTick_ = 0;    // 0 before the first tick
  std::array<bool, 9> retryAtTick_{};  // slot's last job stayed: next try from a tick
  std::vector<std::function<void()>> beforeNext_;  // runOutsideWork calls waiting, BeforeNextRequest
  std::vector<std::function<void()>> afterWork_;   // and AfterNextRequest
  std::function<void()> upkeep_;
  TDateTime upkeepInterval_ = 0;
  TDateTime lastUpkeep_ = 0;

  // Runs what waits in queue, unless work is still under way.
  void runWaiting(std::vector<std::function<void()>>& queue);
};

}  // namespace dkx
