#pragma once
// Change notifications of the server for the windows and the program: what
// changed, never how to change it. Every call comes on the server's thread.
// The job list of a slot is followed entry by entry, so a window showing
// thousands of jobs never rebuilds its list.
#include <algorithm>
#include <string>
#include <vector>

namespace dkx {

class ServerObserver {
 public:
  virtual ~ServerObserver() = default;
  // The slot's printer, pause, state, status text or settings changed.
  virtual void slotChanged(int slot) { (void)slot; }
  // A job was inserted into the slot's list at index.
  virtual void jobListed(int slot, int index) { (void)slot, (void)index; }
  // The entry at index was removed from the slot's list.
  virtual void jobRemoved(int slot, int index) { (void)slot, (void)index; }
  virtual void captionChanged() {}
  // A rendering error wants the overview window in front.
  virtual void showOverview() {}
  // A line of KOR_DKX.LOG (date, time, text, no line end) once written.
  virtual void logLine(const std::string& line) { (void)line; }
  // A line of KOR_DKX.LOG about something that keeps a job from being taken
  // (error priority); by default it is heard as any other line.
  virtual void errorLogLine(const std::string& line) { logLine(line); }
  // A line of the job log "Drucken.LOG" (only with /JOBS) once written.
  virtual void jobLogLine(const std::string& line) { (void)line; }
};

// Hands every notification to each observer added, in the order added.
class ObserverList final : public ServerObserver {
 public:
  void add(ServerObserver* o) { list_.push_back(o); }
  void remove(ServerObserver* o) { list_.erase(std::remove(list_.begin(), list_.end(), o), list_.end()); }

  void slotChanged(int slot) override { each([&](ServerObserver& o) { o.slotChanged(slot); }); }
  void jobListed(int slot, int index) override { each([&](ServerObserver& o) { o.jobListed(slot, index); }); }
  void jobRemoved(int slot, int index) override { each([&](ServerObserver& o) { o.jobRemoved(slot, index); }); }
  void captionChanged() override { each([](ServerObserver& o) { o.captionChanged(); }); }
  void showOverview() override { each([](ServerObserver& o) { o.showOverview(); }); }
  void logLine(const std::string& line) override { each([&](ServerObserver& o) { o.logLine(line); }); }
  void errorLogLine(const std::string& line) override { each([&](ServerObserver& o) { o.errorLogLine(line); }); }
  void jobLogLine(const std::string& line) override { each([&](ServerObserver& o) { o.jobLogLine(line); }); }

 private:
  template <class F>
  void each(F f) {
    // A copy: an observer may remove itself while it is told.
    const std::vector<ServerObserver*> now = list_;
    for (ServerObserver* o : now) f(*o);
  }
  std::vector<ServerObserver*> list_;
};

}  // namespace dkx
