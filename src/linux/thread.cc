// The backend's thread, its main context and its queue of calls.
#include "linux/thread.h"

#include <algorithm>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace selection {
namespace linux_backend {

std::chrono::milliseconds Budget::Take() {
  const std::chrono::milliseconds left = Left();
  if (requests_ <= 0 || left.count() <= 0) return std::chrono::milliseconds(0);
  --requests_;
  return std::min(left, kRequestTimeout);
}

std::chrono::milliseconds Budget::Left() const {
  const Clock::duration left = deadline_ - Clock::now();
  if (left <= Clock::duration::zero()) return std::chrono::milliseconds(0);
  return std::chrono::duration_cast<std::chrono::milliseconds>(left);
}

namespace {

struct Task {
  Clock::time_point queued;
  std::function<void()> run;
};

// Everything the thread owns. Made once and never destroyed: the thread runs
// until the process ends, past the destructors that run at exit.
class BackendThread {
 public:
  static BackendThread& Get() {
    static BackendThread* thread = new BackendThread();
    return *thread;
  }

  void Queue(std::function<void()> run) {
    std::lock_guard<std::mutex> hold(lock_);
    tasks_.push_back(Task{Clock::now(), std::move(run)});
    if (scheduled_) return;
    scheduled_ = true;
    // One task per dispatch, so that events are handled between tasks.
    GSource* source = g_idle_source_new();
    g_source_set_callback(source, &BackendThread::RunOne, this, nullptr);
    g_source_attach(source, context_);
    g_source_unref(source);
  }

  GMainContext* context() const { return context_; }
  std::thread::id id() const { return id_; }
  Budget*& current() { return current_; }
  Clock::time_point queued() const { return queued_; }

 private:
  BackendThread() : context_(g_main_context_new()) {
    std::thread thread([this] {
      g_main_context_push_thread_default(context_);
      GMainLoop* loop = g_main_loop_new(context_, FALSE);
      g_main_loop_run(loop);  // never quits
    });
    id_ = thread.get_id();
    thread.detach();
  }

  static gboolean RunOne(gpointer data) {
    BackendThread* self = static_cast<BackendThread*>(data);
    Task task;
    {
      std::lock_guard<std::mutex> hold(self->lock_);
      task = std::move(self->tasks_.front());
      self->tasks_.pop_front();
    }
    self->queued_ = task.queued;
    {
      Budget budget(task.queued + kCallDeadline, kCallRequests);
      ScopedBudget scope(budget);
      task.run();
    }
    std::lock_guard<std::mutex> hold(self->lock_);
    if (!self->tasks_.empty()) return G_SOURCE_CONTINUE;
    self->scheduled_ = false;
    return G_SOURCE_REMOVE;
  }

  GMainContext* const context_;
  std::thread::id id_;
  std::mutex lock_;
  std::deque<Task> tasks_;  // guarded by lock_
  bool scheduled_ = false;  // guarded by lock_: an idle source will run the next task
  Budget none_{Clock::time_point(), 0};
  Budget* current_ = &none_;  // backend thread only
  Clock::time_point queued_;  // backend thread only: when the running task was queued
};

}  // namespace

Budget& CurrentBudget() { return *BackendThread::Get().current(); }

Clock::time_point CallQueued() { return BackendThread::Get().queued(); }

ScopedBudget::ScopedBudget(Budget& budget) : previous_(BackendThread::Get().current()) {
  BackendThread::Get().current() = &budget;
}

ScopedBudget::~ScopedBudget() { BackendThread::Get().current() = previous_; }

void Queue(std::function<void()> task) { BackendThread::Get().Queue(std::move(task)); }

GMainContext* BackendContext() { return BackendThread::Get().context(); }

bool OnBackendThread() { return std::this_thread::get_id() == BackendThread::Get().id(); }

}  // namespace linux_backend
}  // namespace selection
