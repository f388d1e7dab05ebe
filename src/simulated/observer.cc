// Accessibility observers on the simulated desktop: made for a pid, with
// notifications registered on that application's elements; State::Post
// delivers to them through their run-loop source.
#include <mutex>
#include <string>

#include "platform.h"
#include "simulated/state.h"

namespace selection {
namespace platform {

using simulated::CallRecord;
using simulated::FromUTF8;
using simulated::ObserverData;
using simulated::Record;
using simulated::RecordKind;
using simulated::State;
using simulated::StateMutex;

namespace {

constexpr AXResult kNotificationAlreadyRegistered = -25209;
constexpr AXResult kNotificationNotRegistered = -25210;

// The result of a registration call that the checks below leave to the
// scene, after an injected result code if there is one.
AXResult Chosen(State& d, State::Position* position, const char* op, AXResult result) {
  // An injected code wins over the computed result in both directions: it can make a sound call
  // fail or a failing one succeed.
  if (const simulated::Answer* injected = d.Injected(position, op, simulated::IsCode)) {
    return injected->code;
  }
  return result;
}

// AddObserverNotification and RemoveObserverNotification.
AXResult Register(bool add, Value observer, Value element, const char* notification,
                  NotificationTarget* target) {
  State& d = State::Get();
  std::lock_guard<StateMutex> lock(d.mu);
  const char* op = add ? "AXObserverAddNotification" : "AXObserverRemoveNotification";
  // Both handles are looked up before either failure is acted on, so a call with two bad handles
  // has both of them checked.
  Record* watcher = d.Expect(observer, op, RecordKind::kObserver, "observer call on a non-observer");
  Record* target_element =
      d.Expect(element, op, RecordKind::kElement, "element call on a non-element");
  // Taken on every path, misuse included, because each call is also recorded once at the end and
  // the two must stay in step.
  State::Position position = d.TakePosition();
  CallRecord line(op);
  if (target_element) {
    line.Text("element", State::ElementName(*target_element));
  } else {
    line.Null("element");
  }
  notification ? line.Text("notification", FromUTF8(notification)) : line.Null("notification");

  AXResult result = kAXSuccess;
  if (watcher == nullptr || target_element == nullptr) {
    result = simulated::kIllegalArgument;
    position.injected = nullptr;  // a misuse: no answer is chosen
  } else if (notification == nullptr || (add && target == nullptr)) {
    // Removal passes a null target on purpose, so a missing target counts as a misuse only when
    // adding.
    d.Fault("null parameter", std::string(op) + " given a null " +
                                  (notification == nullptr ? "notification" : "target"));
    result = simulated::kIllegalArgument;
    position.injected = nullptr;
  } else if (target_element->pid != watcher->pid) {
    result = simulated::kIllegalArgument;  // an element of another application
    position.injected = nullptr;
  } else {
    auto& registrations = watcher->observer->registrations;
    // A registration is known by the element's value id and the notification text. The target
    // takes no part, so adding the same pair with another target is answered as already
    // registered.
    const uint64_t id = simulated::IdOf(element);
    auto it = registrations.begin();
    while (it != registrations.end() &&
           !(it->element == id && it->notification == notification)) {
      ++it;
    }
    if (add) {
      result = target_element->app == nullptr ? simulated::kCannotComplete
               : it != registrations.end()    ? kNotificationAlreadyRegistered
                                              : kAXSuccess;
      result = Chosen(d, &position, op, result);
      if (result == kAXSuccess) {
        // Runs after Chosen, so an injected error leaves nothing registered.
        registrations.push_back(ObserverData::Registration{
            id, State::ElementName(*target_element), notification, target});
      }
    } else {
      result = Chosen(d, &position, op,
                      it == registrations.end() ? kNotificationNotRegistered : kAXSuccess);
      // Goes by whether the registration exists and not by the result, so an injected error code
      // doesn't keep it in place.
      if (it != registrations.end()) {
        // Deliveries of it that wait are dropped with it.
        auto& pending = watcher->observer->source->pending;
        // erase returns the entry after the removed one, so p moves on only past entries that are
        // kept.
        for (auto p = pending.begin(); p != pending.end();) {
          p = *p == it->target ? pending.erase(p) : p + 1;
        }
        // Comes last, because the loop above still reads the target through it.
        registrations.erase(it);
      }
    }
  }
  line.Int("result", result);
  d.Call(std::move(line), position);
  return result;
}

}  // namespace

AXResult CreateObserver(int32_t pid, Value* out) {
  State& d = State::Get();
  std::lock_guard<StateMutex> lock(d.mu);
  State::Position position = d.TakePosition();
  CallRecord line("AXObserverCreate");
  line.Int("pid", pid);
  AXResult result = kAXSuccess;
  // The out-value must hold null on entry, so that a handle still waiting for its release isn't
  // overwritten.
  if (out == nullptr || *out != nullptr) {
    d.Fault(out == nullptr ? "null parameter" : "out-value not null on entry", "AXObserverCreate");
    result = simulated::kIllegalArgument;
    position.injected = nullptr;
  } else {
    result = Chosen(d, &position, "AXObserverCreate", pid <= 0 ? simulated::kIllegalArgument
                                                               : kAXSuccess);
  }
  if (result == kAXSuccess) {
    // One call makes two values, the observer and its run-loop source. As the source isn't owned,
    // handing it to Release is a fault.
    Record source;
    source.kind = RecordKind::kRunLoopSource;
    source.owned = false;  // borrowed from the observer
    source.generation = d.generation;
    Record observer;
    observer.kind = RecordKind::kObserver;
    observer.generation = d.generation;
    observer.pid = pid;
    observer.observer = std::make_shared<ObserverData>();
    observer.observer->pid = pid;
    // Both records refer to the observer's one source object, where deliveries wait.
    source.source = observer.observer->source;
    // The source goes in first, since the observer's entries need its id; ObserverRunLoopSource
    // later hands out this first entry.
    observer.entries.push_back(d.Add(std::move(source)));
    // Copied before the observer record is moved away, as d.observers needs the data together with
    // the id that Add returns.
    std::shared_ptr<ObserverData> data = observer.observer;
    const uint64_t id = d.Add(std::move(observer));
    d.observers.emplace(id, std::move(data));
    *out = simulated::Handle(id);
  }
  line.Int("result", result);
  d.Call(std::move(line), position);
  return result;
}

AXResult AddObserverNotification(Value observer, Value element, const char* notification,
                                 NotificationTarget* target) {
  return Register(true, observer, element, notification, target);
}

AXResult RemoveObserverNotification(Value observer, Value element, const char* notification) {
  return Register(false, observer, element, notification, nullptr);
}

Value ObserverRunLoopSource(Value observer) {
  State& d = State::Get();
  std::lock_guard<StateMutex> lock(d.mu);
  Record* record = d.Expect(observer, "ObserverRunLoopSource", RecordKind::kObserver,
                            "observer call on a non-observer");
  // The handle is borrowed and stays the same from call to call. No position is taken and nothing
  // is recorded, so this lookup doesn't shift the numbers that Inject counts by.
  return record ? simulated::Handle(record->entries.front()) : nullptr;
}

}  // namespace platform
}  // namespace selection
