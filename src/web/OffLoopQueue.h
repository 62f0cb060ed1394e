#pragma once
// Work the web page must not do on the event loop (a password hash, the
// listing of a big folder), run on a few threads of its own with a bounded
// number of tasks waiting or running. A task computes on its thread and
// returns what is to be done with the result; that runs back on the loop
// (also when the connection that asked has gone meanwhile: the step keeps
// the caller's books and answers only a connection that is still there).
// A full queue refuses at once: the caller answers "busy" instead of letting
// the work pile up.
#include <functional>

#include <QObject>
#include <QThreadPool>

namespace dkx::web {

class OffLoopQueue : public QObject {
  Q_OBJECT

 public:
  using Finish = std::function<void()>;
  using Task = std::function<Finish()>;

  OffLoopQueue(int threads, int capacity, QObject* parent = nullptr);
  // Waits for the tasks under way; their finishing steps are dropped.
  ~OffLoopQueue() override;

  // Runs task on a thread of the queue, then its result on this object's
  // thread (none when the task throws: a task that keeps books catches). False, and nothing is run, when capacity tasks are waiting or
  // running already.
  bool run(Task task);
  int pending() const { return pending_; }

 private:
  QThreadPool pool_;
  int capacity_;
  int pending_ = 0;
};

}  // namespace dkx::web
