#include "server/Scheduler.h"

#include <algorithm>
#include <stdexcept>

#include "platform/EventPump.h"
#include "platform/PrintService.h"
#include "server/Dispatcher.h"
#include "server/JobFolder.h"
#include "server/ServerLog.h"
#include "server/ServerObserver.h"
#include "server/SlotTable.h"

namespace dkx {

Scheduler::Scheduler(SlotTable& slots, JobFolder& jobs, Dispatcher& dispatcher, ServerLog& log, PrintService& printer,
                     EventPump& pump, const Clock& clock, ServerObserver& observer, const bool& stopRequested)
    : slots_(slots),
      jobs_(jobs),
      dispatcher_(dispatcher),
      log_(log),
      printer_(printer),
      pump_(pump),
      clock_(clock),
      observer_(observer),
      stopRequested_(stopRequested) {}

void Scheduler::start() {
  lastServed_ = 1;
  startupTicks_ = kStartupTicks;
  enabled_ = true;
}

void Scheduler::tick() {
  enabled_ = false;
  inTick_ = true;
  lastTick_ = clock_.now();
  struct EndTick {
    Scheduler& s;
    ~EndTick() {
      s.inTick_ = false;
      s.enabled_ = true;
    }
  } endTick{*this};

  // Title: start-up countdown, then a running row of dots.
  if (startupTicks_ > 0) {
    caption_ = std::string(kBaseTitle) + "(" + std::to_string(startupTicks_ / 2) + ")";
    --startupTicks_;
    if (startupTicks_ == 0) caption_ = kBaseTitle;
  } else {
    const std::size_t base = std::string(kBaseTitle).size();
    if (caption_.size() < base || caption_.compare(0, base, kBaseTitle) != 0 || caption_.size() - base >= 8)
      caption_ = kBaseTitle;
    else
      caption_ += ".";
  }
  observer_.captionChanged();

  slots_.countDownErrors();

  for (int n = 1; n <= SlotTable::kCount; ++n) {
    const SlotState st = slots_[n].state;
    if (st != SlotState::NotUsed && st != SlotState::Unknown && st != SlotState::Printing) jobs_.scan(n, lastTick_);
    if (st == SlotState::NotUsed || st == SlotState::Unknown) jobs_.countUnserved(n);
  }

  pump_.processMessages();

  // A slot whose last job stayed (an output that failed) gets its next try
  // from a tick, not from the drain.
  retryAtTick_.fill(false);
  inTick_ = false;
  enabled_ = true;
  // A tick inside a print request's events is no time between jobs.
  if (upkeep_ && !working() && !dispatching_ && clock_.now() - lastUpkeep_ >= upkeepInterval_) {
    lastUpkeep_ = clock_.now();
    try {
      upkeep_();
    } catch (const std::exception& ex) {
      log_.logIfPossible({std::string("Unerwarteter Fehler: ") + ex.what()});
    }
  }
  runWaiting(beforeNext_);
  postNextRequest();
  runWaiting(afterWork_);
}

void Scheduler::runOutsideWork(std::function<void()> fn, Outside when) {
  if (!working())
    fn();
  else
    (when == Outside::BeforeNextRequest ? beforeNext_ : afterWork_).push_back(std::move(fn));
}

void Scheduler::runWaiting(std::vector<std::function<void()>>& queue) {
  // Run here, at the end of the work, not posted: a posted call would be
  // taken up inside the next print request's event processing.
  // A tick runs inside a print request's event processing too; its end is
  // not the end of the request's work.
  if (working()) return;
  std::vector<std::function<void()>> waiting;
  waiting.swap(queue);
  for (auto& fn : waiting) {
    try {
      fn();
    } catch (const std::exception& ex) {
      log_.logIfPossible({std::string("Unerwarteter Fehler: ") + ex.what()});
    }
  }
}

bool Scheduler::postNextRequest(bool drain) {
  bool busy = dispatching_ || printer_.printing();
  for (int n = 1; n <= SlotTable::kCount; ++n) busy = busy || slots_[n].state == SlotState::Printing;
  if (busy || startupTicks_ != 0) return false;
  // Round robin: the slot after the one that printed last comes first, that
  // one itself last.
  int n = lastServed_;
  do {
    n = n % SlotTable::kCount + 1;
    const Slot& s = slots_[n];
    if (s.state == SlotState::Waiting && !s.jobs.empty() && !(drain && retryAtTick_[n])) {
      lastServed_ = n;
      // The request is posted whatever the status change logs: a slot left
      // printing without its request would stop all printing.
      try {
        slots_.setState(n, SlotState::Printing);
      } catch (...) {
        pump_.post([this, n] { handleRequest(n); });
        throw;
      }
      pump_.post([this, n] { handleRequest(n); });
      return true;
    }
  } while (n != lastServed_);
  return false;
}

void Scheduler::handleRequest(int n) {
  // A request is handled after a tick, never inside one (a tick lets events
  // run while it scans): it waits for the tick to end.
  if (inTick_) {
    pump_.post([this, n] { handleRequest(n); });
    return;
  }
  // Until the request's job has ended and its slot is evaluated, whatever
  // the windows or the page want to run outside work waits.
  struct EndRequest {
    Scheduler& s;
    ~EndRequest() { s.inRequest_ = false; }
  } endRequest{*this};
  inRequest_ = true;
  dispatching_ = true;
  const std::string job = SlotTable::valid(n) ? jobs_.firstJob(n) : std::string();
  bool thrown = false;
  bool waits = false;
  try {
    if (!SlotTable::valid(n)) throw std::runtime_error("Falsche Drucker-Nr. (" + std::to_string(n) + ")");
    if (slots_[n].pageSizeChanged) slots_.updatePageSize(n);
    if (slots_.changed()) slots_.save();
    waits = dispatcher_.dispatch(n);
  } catch (const std::exception& ex) {
    thrown = true;
    log_.logIfPossible({"Fehler beim Ausdruck Drucker #" + slots_.label(n) + " [CMPRINT]",
                        std::string("  Meldung:     ") + ex.what()});
  } catch (...) {
    thrown = true;
    log_.logIfPossible({"Fehler beim Ausdruck Drucker #" + slots_.label(n) + " [CMPRINT]"});
  }
  dispatching_ = false;
  // In every case the slot is evaluated again; the state is set even when
  // the status line cannot be logged.
  try {
    slots_.setState(n, SlotState::Check);
  } catch (...) {
  }
  // A listed job waiting in any slot is not left to the next tick: the next
  // request in round-robin order is posted at once, as a queued call so that
  // windows and signals are served in between. Nothing waiting: the ticks
  // take over again.
  if (SlotTable::valid(n)) {
    const auto& jobs = slots_[n].jobs;
    retryAtTick_[static_cast<std::size_t>(n)] = std::find(jobs.begin(), jobs.end(), job) != jobs.end();
    // A port job that waits for its device is no error.
    if (thrown || (retryAtTick_[static_cast<std::size_t>(n)] && !waits)) slots_.countError(n);
  }
  inRequest_ = false;
  runWaiting(beforeNext_);
  if (!stopRequested_ && startupTicks_ == 0) postNextRequest(true);
  runWaiting(afterWork_);
}

}  // namespace dkx
