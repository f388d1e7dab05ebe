// Run loops on the simulated desktop: the calling thread's, which is never
// the main run loop (so the backend never turns it), run on a thread of its
// own until stopped, with sources that call their targets on it.
#include <memory>
#include <mutex>

#include "platform.h"
#include "simulated/state.h"

namespace selection {
namespace platform {

using simulated::Record;
using simulated::RecordKind;
using simulated::RunLoopData;
using simulated::SourceData;
using simulated::State;
using simulated::StateMutex;

namespace {

// The calling thread's run loop, made on first use.
const std::shared_ptr<RunLoopData>& ThreadLoop() {
  // Held by shared_ptr because run-loop records and sources keep references of their own, so the
  // data can outlive the thread that made it.
  thread_local std::shared_ptr<RunLoopData> loop = std::make_shared<RunLoopData>();
  return loop;
}

// The next call a signalled source or a delivered notification makes, taken
// off its source; null when there is none.
NotificationTarget* TakeWork(RunLoopData& loop) {
  // Each scan starts at the first source, so sources added earlier are served first. One call is
  // taken per scan, and the lock on the state must be held.
  for (const std::shared_ptr<SourceData>& source : loop.sources) {
    if (!source->pending.empty()) {
      // The target is read before the erase, which would destroy the front entry. Pending calls
      // leave in the order they were queued, and they go before the source's own signal.
      NotificationTarget* target = source->pending.front();
      source->pending.erase(source->pending.begin());
      return target;
    }
    if (source->signalled) {
      // Cleared before the call is made, so a signal that arrives while the target runs earns
      // another call. Several signals before this point merge into one.
      source->signalled = false;
      return source->target;
    }
  }
  return nullptr;
}

}  // namespace

bool CurrentRunLoopIsMain() { return false; }
// True on a thread while its RunCurrentRunLoop is active, including from inside a target that it
// is calling.
bool CurrentRunLoopIsRunning() {
  State& d = State::Get();
  std::lock_guard<StateMutex> lock(d.mu);
  return ThreadLoop()->running;
}
void RunCurrentRunLoopOnce() {}

// Each call adds a new record, but all records made on one thread share one RunLoopData. Two such
// handles therefore count as the same loop in AddRunLoopSource, which compares the data and not
// the handles.
Value CopyCurrentRunLoop() {
  State& d = State::Get();
  std::lock_guard<StateMutex> lock(d.mu);
  Record record;
  record.kind = RecordKind::kRunLoop;
  record.generation = d.generation;
  record.loop = ThreadLoop();
  return simulated::Handle(d.Add(std::move(record)));
}

// Blocks the calling thread until the loop is stopped or has no sources left. With no sources at
// the start it returns at once.
void RunCurrentRunLoop() {
  State& d = State::Get();
  std::unique_lock<StateMutex> lock(d.mu);
  std::shared_ptr<RunLoopData> loop = ThreadLoop();
  // `running` stays set while a target is called with the lock released, so a target that calls
  // this function again arrives here.
  if (loop->running) {
    d.Fault("run loop run inside its own turn", "RunCurrentRunLoop");
    return;
  }
  loop->running = true;
  // Stop is tested before work is taken, so calls still queued when the loop is stopped stay on
  // their sources for a later run.
  while (!loop->stop && !loop->sources.empty()) {
    if (NotificationTarget* target = TakeWork(*loop)) {
      // The lock is dropped for the call so that other threads can signal, stop or change sources
      // while the target runs. It is retaken before the loop's state is read again.
      lock.unlock();
      target->Notify();
      lock.lock();
      continue;
    }
    // Waiting releases the lock. A wake carries no meaning of its own: the conditions above are
    // simply tested again, so a spurious one does no harm.
    loop->wake.wait(lock);
  }
  // The stop request is used up here, so it ends one run and not the next.
  loop->stop = false;
  loop->running = false;
}

// The request is remembered: if the loop is not running, its next run returns without making a
// call and clears it.
void StopRunLoop(Value runLoop) {
  State& d = State::Get();
  std::lock_guard<StateMutex> lock(d.mu);
  Record* record = d.Expect(runLoop, "StopRunLoop", RecordKind::kRunLoop,
                            "run-loop call on a non-run-loop");
  if (record == nullptr) return;
  record->loop->stop = true;
  record->loop->wake.notify_all();
}

// The new source belongs to no loop until AddRunLoopSource. It holds the target as a plain
// pointer, so the caller keeps ownership.
Value CreateRunLoopSource(NotificationTarget* target) {
  State& d = State::Get();
  std::lock_guard<StateMutex> lock(d.mu);
  if (target == nullptr) {
    d.Fault("null parameter", "CreateRunLoopSource given no target");
    return nullptr;
  }
  Record record;
  record.kind = RecordKind::kRunLoopSource;
  record.generation = d.generation;
  record.source = std::make_shared<SourceData>();
  record.source->target = target;
  return simulated::Handle(d.Add(std::move(record)));
}

void SignalRunLoopSource(Value runLoop, Value source) {
  State& d = State::Get();
  std::lock_guard<StateMutex> lock(d.mu);
  Record* loop = d.Expect(runLoop, "SignalRunLoopSource", RecordKind::kRunLoop,
                          "run-loop call on a non-run-loop");
  Record* signalled = d.Expect(source, "SignalRunLoopSource", RecordKind::kRunLoopSource,
                               "run-loop source call on a non-source");
  if (loop == nullptr || signalled == nullptr) return;
  // The flag is on the source, while the wake goes to the loop given. A source signalled before it
  // is added keeps the flag and is called once the loop has it.
  signalled->source->signalled = true;
  loop->loop->wake.notify_all();
}

namespace {

// The run loop and source records of AddRunLoopSource and RemoveRunLoopSource.
bool LoopAndSource(State& d, const char* op, Value runLoop, Value source,
                   std::shared_ptr<RunLoopData>* loop, std::shared_ptr<SourceData>* data) {
  Record* loop_record =
      d.Expect(runLoop, op, RecordKind::kRunLoop, "run-loop call on a non-run-loop");
  Record* source_record =
      d.Expect(source, op, RecordKind::kRunLoopSource, "run-loop source call on a non-source");
  // Both handles are looked up before either result is tested, and the outputs are written only
  // when both are good.
  if (loop_record == nullptr || source_record == nullptr) return false;
  *loop = loop_record->loop;
  *data = source_record->source;
  return true;
}

}  // namespace

void AddRunLoopSource(Value runLoop, Value source) {
  State& d = State::Get();
  std::lock_guard<StateMutex> lock(d.mu);
  std::shared_ptr<RunLoopData> loop;
  std::shared_ptr<SourceData> data;
  if (!LoopAndSource(d, "AddRunLoopSource", runLoop, source, &loop, &data)) return;
  if (data->loop == loop) return;  // already there: no change, as on the platform
  if (data->loop) {
    d.Fault("run-loop source added to a second run loop", "AddRunLoopSource");
    return;
  }
  // The source's link to its loop and the loop's list of sources must change together, as removal
  // relies on both.
  data->loop = loop;
  loop->sources.push_back(data);
  // The source may already be signalled, so a waiting loop has to look again.
  loop->wake.notify_all();
}

void RemoveRunLoopSource(Value runLoop, Value source) {
  State& d = State::Get();
  std::lock_guard<StateMutex> lock(d.mu);
  std::shared_ptr<RunLoopData> loop;
  std::shared_ptr<SourceData> data;
  if (!LoopAndSource(d, "RemoveRunLoopSource", runLoop, source, &loop, &data)) return;
  if (data->loop != loop) return;  // not there: no change
  data->loop.reset();
  auto& sources = loop->sources;
  for (auto it = sources.begin(); it != sources.end(); ++it) {
    if (*it == data) {
      sources.erase(it);
      break;
    }
  }
  // If that was the last source, the waiting loop must wake to see the empty list and return.
  loop->wake.notify_all();
}

// Gives the target a source of its own on the calling thread's loop, so that thread has to run its
// loop for the calls to be made. A repeated target keeps the source and loop of its first
// registration.
bool AddPermissionObserver(NotificationTarget* target) {
  State& d = State::Get();
  std::lock_guard<StateMutex> lock(d.mu);
  if (target == nullptr) {
    d.Fault("null parameter", "AddPermissionObserver given no target");
    return false;
  }
  for (const auto& entry : d.permission_observers) {
    if (entry.first == target) return true;  // already registered
  }
  auto source = std::make_shared<SourceData>();
  source->loop = ThreadLoop();
  // No wake is needed: the loop is the caller's own, so it cannot be waiting at this moment.
  source->loop->sources.push_back(source);
  d.permission_observers.emplace_back(target, std::move(source));
  return true;
}

void RemovePermissionObserver(NotificationTarget* target) {
  State& d = State::Get();
  std::lock_guard<StateMutex> lock(d.mu);
  auto& observers = d.permission_observers;
  for (auto it = observers.begin(); it != observers.end(); ++it) {
    if (it->first != target) continue;
    // A copy of the pointer keeps the source alive once its entry is erased.
    std::shared_ptr<SourceData> source = it->second;
    observers.erase(it);
    // Calls queued but not yet taken are dropped with the registration.
    source->pending.clear();
    if (source->loop) {
      auto& sources = source->loop->sources;
      for (auto at = sources.begin(); at != sources.end(); ++at) {
        if (*at == source) {
          sources.erase(at);
          break;
        }
      }
      // The wake comes before the reset, which clears the pointer it goes through. It lets a loop
      // left without sources return.
      source->loop->wake.notify_all();
      source->loop.reset();
    }
    return;
  }
}

}  // namespace platform
}  // namespace selection
