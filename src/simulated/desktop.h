// Control of the simulated desktop: load a scene, read back the call records,
// the live-value count and the faults. The platform operations themselves
// (platform.h) answer from the scene loaded here.
#ifndef SELECTION_SIMULATED_DESKTOP_H_
#define SELECTION_SIMULATED_DESKTOP_H_

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "export.h"
#include "simulated/call_record.h"
#include "simulated/scene.h"
#include "simulated/scene_value.h"

namespace selection {
namespace simulated {

// A malformed scene; the message names the bad field, for example
// "applications[0].pid must be an integer".
class SceneError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Replaces the whole desktop with the scene. Clears calls and faults and
// starts the live-value count afresh. A malformed scene throws SceneError and
// leaves the desktop as it was.
void Load(const SceneValue& scene);

// The empty desktop: no applications, no frontmost application, not trusted,
// Input Monitoring 2, system "14.0". Clears calls and faults.
void Reset();

// Call records, oldest first: `op`, then the other fields in the documented
// order, e.g. op "AXUIElementCopyAttributeValue", element "app:501",
// attribute "AXFocusedUIElement", result 0.
std::vector<CallRecord> Calls();
void ClearCalls();

// Values handed out by create/copy operations and not yet released.
int64_t LiveValues();

// One text per misuse seen since the last Load or Reset.
std::vector<std::string> Faults();

// Reads held by a $hang answer right now; Unblock lets all of them go on.
int Blocked();
void Unblock();

// Replaces the answer of the n-th call (0-based) counted from the last Load,
// Reset or ClearCalls, counting the operations that write call records, in
// the order they choose their answers (which is the order of Calls() but for
// a read held by $hang, which counts when it starts). The answer takes a
// scene's answer forms, $sequence and $hang excepted; what it means for each
// operation is listed in the README. Several injections may wait at once; a
// second one for the same n replaces the first. Load, Reset and ClearCalls
// drop those not yet used. An answer that the operation at n cannot give is
// recorded as a fault, and the scene's own answer stands. A malformed answer,
// or an n already passed, throws SceneError naming the field
// ("answer.$error must be an integer") and injects nothing.
void Inject(size_t n, const SceneValue& answer);

// Delivers the accessibility notification `name` of application `pid` to the
// observers registered for it, through their run loops; recorded as a call
// ("post", with the number of observers that got it).
void Post(int32_t pid, const std::string& name);

// The general pasteboard as it is now (a Copy due by now has landed).
Pasteboard CurrentPasteboard();

// The same operations as a table, so that a separately loaded control module
// can reach the state of the module that holds the simulated desktop.
struct ControlTable {
  // Returns an empty string on success, else the SceneError message.
  std::string (*load)(const SceneValue& scene);
  void (*reset)();
  std::vector<CallRecord> (*calls)();
  void (*clearCalls)();
  int64_t (*liveValues)();
  std::vector<std::string> (*faults)();
  int (*blocked)();
  void (*unblock)();
  // Returns an empty string on success, else the SceneError message.
  std::string (*inject)(size_t n, const SceneValue& answer);
  void (*post)(int32_t pid, const std::string& name);
  Pasteboard (*pasteboard)();
};

}  // namespace simulated
}  // namespace selection

// Exported under a plain C name by every module built over the simulated
// desktop; the control module looks it up by that name.
extern "C" SELECTION_EXPORT
const selection::simulated::ControlTable* frontmost_selection_simulated_control();

#endif  // SELECTION_SIMULATED_DESKTOP_H_
