// The backend's own thread. It dispatches a private GMainContext all the
// time, so that bus events are handled as they arrive, and runs the calls
// queued to it one at a time, in order, each under the bounds of one call.
#ifndef SELECTION_LINUX_THREAD_H_
#define SELECTION_LINUX_THREAD_H_

#include <glib.h>

#include <chrono>
#include <functional>

namespace selection {
namespace linux_backend {

using Clock = std::chrono::steady_clock;

// How long a whole call may take, counted from when it was made (queued).
constexpr std::chrono::milliseconds kCallDeadline{2000};
// The longest any one request may wait for its answer.
constexpr std::chrono::milliseconds kRequestTimeout{1000};
// How many requests one call may make, whatever counts an application claims.
constexpr int kCallRequests = 1000;

// The bounds of one call: a deadline and a number of requests.
class Budget {
 public:
  Budget(Clock::time_point deadline, int requests) : deadline_(deadline), requests_(requests) {}

  // Takes one request: the time it may wait for its answer (at most
  // kRequestTimeout), or zero when the call has no request or no time left.
  std::chrono::milliseconds Take();
  // The time left before the deadline, zero once it has passed.
  std::chrono::milliseconds Left() const;
  // How many requests may still be made.
  int RequestsLeft() const { return requests_; }

 private:
  Clock::time_point deadline_;
  int requests_;
};

// The bounds of the call running now on the backend thread; outside a call,
// bounds that allow nothing.
Budget& CurrentBudget();

// When the call running now was queued, from which a deadline of its own
// (the richer read's timeout) counts as kCallDeadline does.
Clock::time_point CallQueued();

// Makes `budget` the current one for as long as it lives (for work done
// outside a call, such as handling an event), then puts back the one before.
class ScopedBudget {
 public:
  explicit ScopedBudget(Budget& budget);
  ~ScopedBudget();
  ScopedBudget(const ScopedBudget&) = delete;
  ScopedBudget& operator=(const ScopedBudget&) = delete;

 private:
  Budget* previous_;
};

// Runs `task` on the backend thread after every task queued before it, under
// a fresh Budget whose deadline counts from now. Starts the thread on first use.
void Queue(std::function<void()> task);

// The context the backend thread dispatches, where the buses deliver
// their signals.
GMainContext* BackendContext();

bool OnBackendThread();

}  // namespace linux_backend
}  // namespace selection

#endif  // SELECTION_LINUX_THREAD_H_
