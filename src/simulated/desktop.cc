// The control of the simulated desktop (desktop.h) over its state, and the
// table that a separately loaded control module reaches it through.
#include "simulated/desktop.h"

#include <mutex>

#include "simulated/scene.h"
#include "simulated/state.h"

namespace selection {
namespace simulated {

// If BuildScene throws, Install is never called and the desktop keeps the scene it had.
void Load(const SceneValue& scene) { State::Get().Install(BuildScene(scene)); }

void Reset() { State::Get().Install(std::make_shared<Scene>()); }

std::vector<CallRecord> Calls() {
  State& d = State::Get();
  std::lock_guard<StateMutex> lock(d.mu);
  // The copy is made before `lock` is released, so the caller holds a snapshot that later
  // operations do not change.
  return d.calls;
}

void ClearCalls() {
  State& d = State::Get();
  std::lock_guard<StateMutex> lock(d.mu);
  d.calls.clear();
  d.RestartCount();
}

void Inject(size_t n, const SceneValue& value) {
  // Built before the lock is taken, so a refused value throws with nothing changed.
  std::unique_ptr<Answer> answer = BuildInjected(value, n);
  State& d = State::Get();
  std::lock_guard<StateMutex> lock(d.mu);
  // With 3 calls made (0 to 2), n = 2 is refused and n = 3 answers the very next call.
  if (n < d.next_call) {
    throw SceneError("n must not be a call already made (" + std::to_string(d.next_call) +
                     " made so far)");
  }
  // `injections` gets only a plain pointer; the scene owns the answer, so the pointer must be read
  // before the move below empties `answer`.
  d.injections[n] = answer.get();
  d.scene->injected.push_back(std::move(answer));
}

int64_t LiveValues() {
  State& d = State::Get();
  std::lock_guard<StateMutex> lock(d.mu);
  return d.live;
}

std::vector<std::string> Faults() {
  State& d = State::Get();
  std::lock_guard<StateMutex> lock(d.mu);
  return d.faults;
}

int Blocked() {
  State& d = State::Get();
  std::lock_guard<StateMutex> lock(d.mu);
  return d.blocked;
}

void Unblock() {
  State& d = State::Get();
  std::lock_guard<StateMutex> lock(d.mu);
  d.blocked = 0;
  ++d.release_epoch;
  d.released.notify_all();
}

void Post(int32_t pid, const std::string& name) {
  State& d = State::Get();
  std::lock_guard<StateMutex> lock(d.mu);
  d.Post(pid, name, true);
}

Pasteboard CurrentPasteboard() {
  State& d = State::Get();
  std::lock_guard<StateMutex> lock(d.mu);
  // Both run before the copy, so the returned pasteboard includes what they change.
  d.LandCopy();
  d.LandPaste();
  return d.pasteboard;
}

namespace {

// Turns a SceneError into text for the control module, which throws its own TypeError from it; an
// empty string means success.
std::string LoadForTable(const SceneValue& scene) {
  try {
    Load(scene);
    return std::string();
  } catch (const SceneError& error) {
    return error.what();
  }
}

std::string InjectForTable(size_t n, const SceneValue& answer) {
  try {
    Inject(n, answer);
    return std::string();
  } catch (const SceneError& error) {
    return error.what();
  }
}

}  // namespace

}  // namespace simulated
}  // namespace selection

extern "C" const selection::simulated::ControlTable* frontmost_selection_simulated_control() {
  using namespace selection::simulated;
  // Entries are matched by position: Reset, ClearCalls and Unblock share a signature, so swapping
  // them would still compile.
  static const ControlTable table = {
      &LoadForTable, &Reset, &Calls, &ClearCalls, &LiveValues, &Faults, &Blocked, &Unblock,
      &InjectForTable, &Post, &CurrentPasteboard,
  };
  return &table;
}
