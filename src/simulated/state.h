// The state of the simulated desktop: the scene loaded, the values handed out
// (with their live-value and generation accounting), faults, the call log,
// injected answers, and the reads held by $hang.
//
// Values are opaque handles that encode an id (id << 3); they are never
// dereferenced. Every live handle has a Record in one registry. A record is
// erased when its value is released, so memory follows the values held, not
// the calls made; an id below the next id that has no record is a released
// value. Each Load or Reset starts a new generation: values of an older one
// keep working and may still be released, but no longer count as live.
//
// One mutex guards the whole state. It is never held while a read sleeps for
// an application's latency or is held by a $hang answer; a read in flight
// keeps the scene it started on alive through a shared_ptr, so a Load may
// replace the scene at any moment.
#ifndef SELECTION_SIMULATED_STATE_H_
#define SELECTION_SIMULATED_STATE_H_

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform.h"
#include "simulated/call_record.h"
#include "simulated/scene.h"

namespace selection {
namespace simulated {

constexpr platform::AXResult kIllegalArgument = -25201;
constexpr platform::AXResult kCannotComplete = -25204;
constexpr platform::AXResult kAttributeUnsupported = -25205;

enum class RecordKind : uint8_t {
  kElement, kArray, kString, kNumber, kBoolean, kRange, kApplication,
  kRunLoop, kRunLoopSource, kObserver, kRect, kSnapshot,
};

struct RunLoopData;

// A run-loop source: either one that calls its target once signalled, or an
// observer's, which calls the target of each notification delivered to it.
struct SourceData {
  platform::NotificationTarget* target = nullptr;  // a plain source's
  bool signalled = false;
  std::vector<platform::NotificationTarget*> pending;  // an observer's deliveries
  std::shared_ptr<RunLoopData> loop;  // the loop it is attached to, if any
};

// A thread's run loop: its sources, and whether it was told to stop.
struct RunLoopData {
  std::vector<std::shared_ptr<SourceData>> sources;
  bool stop = false;
  bool running = false;
  std::condition_variable_any wake;
};

// An accessibility observer: its notifications, by element and name.
struct ObserverData {
  struct Registration {
    uint64_t element;  // the element's value id
    std::u16string element_name;
    std::string notification;
    platform::NotificationTarget* target;
  };
  int32_t pid = 0;
  std::vector<Registration> registrations;
  std::shared_ptr<SourceData> source = std::make_shared<SourceData>();
};

// A value handed out.
struct Record {
  RecordKind kind = RecordKind::kNumber;
  bool owned = true;  // false: an array entry, borrowed from its array
  bool application_element = false;
  uint32_t generation = 0;
  int32_t pid = 0;                    // elements and application values
  std::shared_ptr<Scene> scene;       // keeps the nodes below alive
  const Application* app = nullptr;   // null for an unlisted pid
  const Element* element = nullptr;   // null for an unlisted pid's application element
  const Answer* answer = nullptr;     // arrays, numbers, booleans, ranges
  const StringData* string = nullptr;
  std::vector<uint64_t> entries;      // arrays: entry ids, 0 for an absent entry;
                                      // an observer: its run-loop source
  std::shared_ptr<RunLoopData> loop;      // a run loop
  std::shared_ptr<SourceData> source;     // a run-loop source
  std::shared_ptr<ObserverData> observer; // an observer
  double timeout_ms = 0;  // an element's messaging timeout; 0 for the default
  std::shared_ptr<const std::vector<PasteboardItem>> snapshot;  // a pasteboard snapshot
  std::shared_ptr<const StringData> own_string;  // a string of the pasteboard's
  std::shared_ptr<const Answer> own_answer;      // a value the backend made
};

platform::Value Handle(uint64_t id);
// 0 for a handle that no id encodes.
uint64_t IdOf(platform::Value value);
std::string HandleText(platform::Value value);

// Where the answers of values handed out by a read come from.
struct Origin {
  std::shared_ptr<Scene> scene;
  const Application* app = nullptr;
  int32_t pid = 0;
  uint32_t generation = 0;
};

// The state mutex. Every critical section is short (a lookup, a record, a
// line of log), so under contention a waiter tries for a while before it
// sleeps: handing the lock over through the kernel would cost far more than
// the work it guards.
class StateMutex {
 public:
  void lock();
  bool try_lock() { return mu_.try_lock(); }
  void unlock() { mu_.unlock(); }

 private:
  std::mutex mu_;
};

// The forms of answer that operations can give, for State::Injected.
bool IsInt32(const Answer& answer);
inline bool IsNullOrInt32(const Answer& answer) {
  return answer.form == Form::kNull || IsInt32(answer);
}
inline bool IsNull(const Answer& answer) { return answer.form == Form::kNull; }
inline bool IsNullOrString(const Answer& answer) {
  return answer.form == Form::kNull || answer.form == Form::kString;
}
inline bool IsBoolean(const Answer& answer) { return answer.form == Form::kBoolean; }
inline bool IsFalse(const Answer& answer) { return IsBoolean(answer) && !answer.boolean; }
// A plain result code: {"$error": code} without $leaves.
inline bool IsCode(const Answer& answer) {
  return answer.form == Form::kError && answer.next == nullptr;
}
// For an operation that answers nothing, or only what its value holds.
inline bool GivesNothing(const Answer&) { return false; }

class State {
 public:
  static State& Get();

  StateMutex mu;
  std::condition_variable_any released;  // a $hang read waits on it
  std::shared_ptr<Scene> scene = std::make_shared<Scene>();
  uint32_t generation = 1;
  int32_t input_monitoring = 2;
  std::unordered_map<uint64_t, Record> values;
  uint64_t next_id = 1;
  int64_t live = 0;
  std::vector<CallRecord> calls;
  std::vector<std::string> faults;
  int blocked = 0;
  uint64_t release_epoch = 0;
  // Inject: answers waiting for their call, by position; the position the
  // next recorded call takes.
  std::unordered_map<size_t, const Answer*> injections;
  size_t next_call = 0;
  // The observers not yet released, by value id.
  std::unordered_map<uint64_t, std::shared_ptr<ObserverData>> observers;
  // The permission observers: each target's source on its thread's loop.
  std::vector<std::pair<platform::NotificationTarget*, std::shared_ptr<SourceData>>>
      permission_observers;
  // The general pasteboard, and an application's Copy on its way to it.
  Pasteboard pasteboard;
  struct PendingCopy {
    std::chrono::steady_clock::time_point due;
    const CopyAction* copy;
  };
  std::optional<PendingCopy> pending_copy;
  // An application's paste on its way: it takes the pasteboard when it lands.
  struct PendingPaste {
    std::chrono::steady_clock::time_point due;
    const Application* app;
  };
  std::optional<PendingPaste> pending_paste;

  // Starts the Copy of `app`, which lands after its latency; an application
  // without one copies nothing.
  void StartCopy(const Application* app);
  // Lands the Copy on its way once it is due.
  void LandCopy();

  // Starts the paste of `app`, which lands after its latency; an application
  // without one pastes nothing.
  void StartPaste(const Application* app);
  // Lands the paste on its way once it is due: the application's focused
  // element takes the pasteboard's plain text, recorded as a "paste" call.
  void LandPaste();
  // Puts `text` in place of the selection of `element`: its AXValue, where
  // it is a string holding the selected text, with the selected text
  // replaced, and its selected text then empty (the caret after the text).
  void WriteInto(const Element* element, const StringData& text);

  // Delivers notification `name` of application `pid` to every observer with
  // a registration of it, and writes the record of the post (unless
  // `always_recorded` is false and no observer got it).
  void Post(int32_t pid, const std::string& name, bool always_recorded);

  // Replaces the scene: a new generation, calls, faults and injections
  // cleared, held reads let go (they answer from the scene they started on).
  // A change of the front application is posted as its deactivation and the
  // new one's activation.
  void Install(std::shared_ptr<Scene> next);

  void Fault(const std::string& category, const std::string& detail);

  // --- injected answers ---

  void RestartCount();

  // A call that writes a record takes its position here, once, when it
  // chooses its answer; it gets the answer injected for that position, if any.
  struct Position {
    size_t index = 0;
    const Answer* injected = nullptr;
  };
  Position TakePosition();

  // The answer injected at `position` when it is one the operation can give
  // (`gives` tells), else null. An answer it cannot give is a fault and is
  // dropped from `position`: the scene's answer stands.
  const Answer* Injected(Position* position, const char* op, bool (*gives)(const Answer&));

  // Writes the record of a call, marked when the call gave an injected answer.
  void Call(CallRecord record, const Position& position);

  // --- values ---

  uint64_t Add(Record record);
  // Makes the value a read of `answer` leaves; array entries are made with
  // their array, borrowed from it.
  uint64_t Make(const Answer* answer, const Origin& origin, bool owned);
  // Erases a record and, for an array, the entries borrowed from it.
  void Erase(std::unordered_map<uint64_t, Record>::iterator it);

  enum class Lookup { kNull, kLive, kReleased, kUnknown };
  Record* Find(platform::Value value, Lookup* how);
  // The record of a value given to `op`, or null: for null (no fault, `how`
  // tells) and for a released or unknown value (a fault).
  Record* Use(platform::Value value, const char* op, Lookup* how);
  // The record of a value given to `op` that must be of `kind`, or null after
  // a fault of `category` for null or another kind.
  Record* Expect(platform::Value value, const char* op, RecordKind kind, const char* category);

  platform::Value NewApplication(const Application* app, int32_t pid);
  platform::Value NewString(const StringData* string);

  // Names of values, in faults and in call records.
  static std::u16string ElementName(const Record& record);
  static std::string Describe(const Record& record);
  static std::u16string ParameterName(const Record& record);

  // Holds a read until Unblock (or a Load / Reset), which also takes it off
  // the blocked count. Releases the lock while waiting.
  void Hold(std::unique_lock<StateMutex>& lock);
  // The same for at most `ms` milliseconds: false when the time ran out.
  bool HoldFor(std::unique_lock<StateMutex>& lock, double ms);
};

}  // namespace simulated
}  // namespace selection

#endif  // SELECTION_SIMULATED_STATE_H_
