// The platform operations of platform.h over the simulated desktop's state:
// each answers from the scene (or an injected answer), keeps the platform's
// ownership rules, records a fault for a misuse, and writes its call record.
#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

#include "platform.h"
#include "simulated/state.h"

namespace selection {
namespace platform {

using simulated::Answer;
using simulated::CallRecord;
using simulated::Form;
using simulated::FromUTF8;
using simulated::Record;
using simulated::RecordKind;
using simulated::State;
using simulated::StateMutex;

namespace {

// A text the backend passed, as a record field; null stays null.
CallRecord& TextField(CallRecord& line, const char* name, const char* utf8) {
  return utf8 ? line.Text(name, FromUTF8(utf8)) : line.Null(name);
}

CallRecord& ElementField(CallRecord& line, const Record* record) {
  // A missing element is written as null, so a misused call still leaves a record with the same
  // fields.
  return record ? line.Text("element", State::ElementName(*record)) : line.Null("element");
}

// CopyAttributeValue and CopyParameterizedAttributeValue.
AXResult Read(const char* op, bool parameterized, Value element, const char* attribute,
              Value parameter, Value* out) {
  State& d = State::Get();
  // A unique_lock and not a lock_guard, because the sleep and the hang further down let go of the
  // lock and take it again.
  std::unique_lock<StateMutex> lock(d.mu);
  // Another scene may be loaded while the lock is let go. The generation is compared after each
  // wait, and a read that finds it changed still returns its result but takes no position and
  // writes no record in the new scene's calls.
  const uint32_t started_in = d.generation;
  Record* target = d.Expect(element, op, RecordKind::kElement, "element call on a non-element");
  CallRecord line(parameterized ? "AXUIElementCopyParameterizedAttributeValue"
                                : "AXUIElementCopyAttributeValue");
  ElementField(line, target);
  TextField(line, "attribute", attribute);

  State::Lookup how = State::Lookup::kNull;
  // Use asks for no particular kind, so any live value can serve as the parameter; how tells a
  // null handle from one that is no good for another reason.
  Record* param = parameterized ? d.Use(parameter, op, &how) : nullptr;
  if (parameterized) {
    if (param) {
      line.Text("parameter", State::ParameterName(*param));
    } else {
      line.Null("parameter");
    }
  }
  // The read's position among the recorded calls, taken once it chooses its
  // answer (or when it ends early, on a misuse).
  std::optional<State::Position> position;
  // Each return below goes through here, so a read is recorded once, with its final result. The
  // line is moved away on the way, so finish must not run twice.
  const auto finish = [&](AXResult result) {
    if (d.generation == started_in) {
      if (!position) {  // a misuse: no answer is chosen, none injected
        position = d.TakePosition();
        position->injected = nullptr;
      }
      line.Int("result", result);
      d.Call(std::move(line), *position);
    }
    return result;
  };
  // Reads target, so it may be called only before the lock is first let go; after that another
  // thread may have released the element.
  const auto where = [&] {
    return std::string(op) + " on " +
           (target ? simulated::ToUTF8Lossy(State::ElementName(*target)) : "null") + " " +
           (attribute ? attribute : "null");
  };

  // Misuses are settled before any wait, so a faulty call returns at once even for a slow
  // application.
  if (target == nullptr) return finish(simulated::kIllegalArgument);
  if (attribute == nullptr) {
    d.Fault("null parameter", std::string(op) + " given a null attribute");
    return finish(simulated::kIllegalArgument);
  }
  if (out == nullptr) {
    d.Fault("null parameter", where() + " given no out-value");
    return finish(simulated::kIllegalArgument);
  }
  // Must be null on entry and is written only when there is a value to hand out. A failed read
  // therefore leaves it null, unless the error answer carries a value of its own.
  if (*out != nullptr) {
    d.Fault("out-value not null on entry", where());
    return finish(simulated::kIllegalArgument);
  }
  if (parameterized && param == nullptr) {
    if (how == State::Lookup::kNull) d.Fault("null parameter", where() + " given a null parameter");
    return finish(simulated::kIllegalArgument);
  }

  // The target may be released by another thread once the lock is let go:
  // keep what the read needs.
  simulated::Origin origin{target->scene, target->app, target->pid, target->generation};
  const simulated::Element* node = target->element;
  const bool application_element = target->application_element;
  const simulated::Application* app = origin.app;
  // An application slower than the element's messaging timeout: the request
  // gives up once the timeout has passed.
  const double timeout_ms = target->timeout_ms;

  if (app != nullptr && app->latency_ms > 0) {
    // With a latency of 500 and a timeout of 200 the read sleeps 200 ms and gives up; with a
    // timeout of 0, which means no limit, it sleeps the full 500 and then answers.
    const bool too_slow = timeout_ms > 0 && app->latency_ms > timeout_ms;
    // Sleeping with the lock held would stop all other threads from using the desktop for that
    // long.
    lock.unlock();
    std::this_thread::sleep_for(
        std::chrono::duration<double, std::milli>(too_slow ? timeout_ms : app->latency_ms));
    lock.lock();
    if (too_slow) {
      // Taken here because finish treats a read without a position as a misuse and clears the
      // answer injected for it.
      if (d.generation == started_in) position = d.TakePosition();
      return finish(simulated::kCannotComplete);
    }
  }
  // The one place where a read's answer is chosen: the answer injected for
  // this call, in place of whatever the scene would answer (an unlisted pid,
  // an application asleep and an absent attribute included), else the
  // scene's. A read of a value from a scene since replaced answers from that
  // scene, never with an answer injected into the current one.
  const Answer* answer = nullptr;
  if (d.generation == started_in) {
    // A paste that is due by now lands before the answer is chosen, so that this read can already
    // see its text.
    d.LandPaste();
    position = d.TakePosition();
    if (origin.scene == d.scene) answer = position->injected;
    position->injected = answer;
  }
  if (answer == nullptr) {
    if (app == nullptr) return finish(simulated::kCannotComplete);  // an unlisted pid
    // Until WriteBoolean sets awake, the application element refuses only these two attributes;
    // its other attributes, and other elements of the application, answer as usual.
    if (application_element && app->asleep_until && !app->awake &&
        (std::strcmp(attribute, "AXFocusedUIElement") == 0 ||
         std::strcmp(attribute, "AXFocusedWindow") == 0)) {
      return finish(simulated::kCannotComplete);
    }
    // What was written into the element since the scene was loaded goes before the scene's own
    // answer; otherwise a write would have no effect on later reads.
    answer = origin.scene->Written(node, attribute);
    if (answer == nullptr) answer = node->Find(attribute);
    if (answer == nullptr) return finish(simulated::kAttributeUnsupported);
  }

  AXResult result = kAXSuccess;
  const Answer* leaves = nullptr;
  // A sequence or a hang only leads on to another answer, so the loop goes round until it reaches
  // an error or a plain value.
  for (;;) {
    if (answer->form == Form::kSequence) {
      // Three entries give 0, 1 and 2 on the first three reads and then 2 each time, as reads
      // stops at 3. A sequence must have at least one entry, since size() - 1 would wrap round for
      // an empty one.
      size_t last = answer->entries.size() - 1;
      size_t index = std::min(answer->reads, last);
      if (answer->reads <= last) ++answer->reads;
      answer = answer->entries[index].get();
    } else if (answer->form == Form::kHang) {
      if (timeout_ms > 0) {
        // Gets the lock so that it can be let go while the read is held. A false result means that
        // the timeout ran out before the read was let go on, and it is answered like a slow
        // application.
        if (!d.HoldFor(lock, timeout_ms)) {
          result = simulated::kCannotComplete;
          break;
        }
      } else {
        d.Hold(lock);
      }
      // Once let go, the read carries on with the answer that stands behind the hang, which may
      // again be any form.
      answer = answer->next.get();
    } else if (answer->form == Form::kError) {
      result = answer->code;
      // An error can carry a value too, so a caller may get a failure code together with a handle.
      leaves = answer->next.get();
      break;
    } else {
      leaves = answer;
      break;
    }
  }
  // A null answer is a success that leaves *out null, so callers have to test the handle as well
  // as the result.
  if (leaves != nullptr && leaves->form != Form::kNull) {
    *out = simulated::Handle(d.Make(leaves, origin, true));
  }
  return finish(result);
}

// CopyExecutableFileName and CopyBundleIdentifier: a string of the
// application's, or null.
template <typename Field>
Value CopyApplicationString(const char* op, const char* record_op, Value application,
                            Field field) {
  // field picks which of the application's optional strings is read, so both callers share the
  // checks and the record. Null may mean a misuse, an application the scene doesn't list, a
  // missing string or an injected null.
  State& d = State::Get();
  std::lock_guard<StateMutex> lock(d.mu);
  Record* record = d.Expect(application, op, RecordKind::kApplication,
                            "application call on a non-application");
  State::Position position = d.TakePosition();
  CallRecord line(record_op);
  Value result = nullptr;
  if (record == nullptr) {
    line.Null("pid");
    position.injected = nullptr;  // a misuse: no answer is chosen
  } else {
    line.Int("pid", record->pid);
    const Answer* injected = d.Injected(&position, record_op, simulated::IsNullOrString);
    if (injected && record->scene != d.scene) {
      injected = position.injected = nullptr;  // a value of a replaced scene answers from it
    }
    if (injected) {
      // An injected null ends here with a null result; it doesn't fall back to the scene's string.
      if (injected->form == Form::kString) result = d.NewString(&injected->text);
    } else if (record->app) {
      const auto& string = field(*record->app);
      if (string) result = d.NewString(&*string);
    }
  }
  d.Call(std::move(line), position);
  return result;
}

// Records the fault but doesn't stop the call, so the caller still gets the answer and the record
// it would get on a newer system. The two functions it guards came with macOS 10.15.
void CheckHIDSystem(State& d, const char* op) {
  if (!d.scene->system.AtLeast(10, 15, 0)) {
    d.Fault("HID call on a system older than 10.15",
            std::string(op) + " on " + d.scene->system_text);
  }
}

}  // namespace

// Goes through the ways a release can be wrong in order: null, an id outside the range given out,
// an id no longer in the table, and a value that is only borrowed. Each is recorded as a fault and
// leaves the table and the live count alone.
void Release(Value value) {
  State& d = State::Get();
  std::lock_guard<StateMutex> lock(d.mu);
  if (value == nullptr) {
    d.Fault("release of null", "Release given null");
    return;
  }
  uint64_t id = simulated::IdOf(value);
  // Id 0 stands for no value, as the empty slots in ArrayValueAtIndex show, and next_id is the
  // first id not yet given out.
  if (id == 0 || id >= d.next_id) {
    d.Fault("release of a value never handed out", "Release given " + simulated::HandleText(value));
    return;
  }
  auto it = d.values.find(id);
  // An id inside the range but missing from the table belonged to a value that has gone since.
  if (it == d.values.end()) {
    d.Fault("double release", "Release given value #" + std::to_string(id));
    return;
  }
  if (!it->second.owned) {
    d.Fault("release of a value never handed out", "Release given " + State::Describe(it->second));
    return;
  }
  // live counts only values of the current generation. Releasing one kept from a replaced scene
  // must not lower it, or the count would no longer match the values still held.
  if (it->second.generation == d.generation) --d.live;
  d.Erase(it);
}

Kind KindOf(Value value) {
  State& d = State::Get();
  std::lock_guard<StateMutex> lock(d.mu);
  State::Lookup how;
  Record* record = d.Use(value, "KindOf", &how);
  if (how == State::Lookup::kNull) d.Fault("null parameter", "KindOf given null");
  // A null or dead handle reads as kOther, the same as a live value of a kind not listed below.
  if (record == nullptr) return Kind::kOther;
  switch (record->kind) {
    case RecordKind::kElement: return Kind::kElement;
    case RecordKind::kArray: return Kind::kArray;
    case RecordKind::kString: return Kind::kString;
    // Numbers, booleans and rectangles end up here; NumberValue, BooleanValue and RectValue check
    // for those kinds themselves.
    default: return Kind::kOther;
  }
}

Value CopyFrontmostApplication() {
  State& d = State::Get();
  std::lock_guard<StateMutex> lock(d.mu);
  // Copies and pastes that are due take effect before this call takes its position, so their
  // effects belong to the time before it.
  d.LandCopy();
  d.LandPaste();
  CallRecord line("frontmostApplication");
  State::Position position = d.TakePosition();
  std::optional<int32_t> front = d.scene->frontmost;
  if (const Answer* injected =
          d.Injected(&position, "frontmostApplication", simulated::IsNullOrInt32)) {
    // The scene's pid is cleared first, so an injected null means no frontmost application and
    // only an injected integer sets one again.
    front.reset();
    if (injected->form != Form::kNull) front = static_cast<int32_t>(injected->number);
  }
  Value result = nullptr;
  if (front) {
    // Find gives null for a pid that the scene doesn't list. The pid is passed separately, so the
    // value still knows which process it stands for.
    result = d.NewApplication(d.scene->Find(*front), *front);
    line.Int("pid", *front);
  } else {
    line.Null("pid");
  }
  d.Call(std::move(line), position);
  return result;
}

int32_t ProcessIdentifier(Value application) {
  State& d = State::Get();
  std::lock_guard<StateMutex> lock(d.mu);
  Record* record = d.Expect(application, "ProcessIdentifier", RecordKind::kApplication,
                            "application call on a non-application");
  // A misuse answers 0, which is thus no usable pid. The call takes no position and isn't
  // recorded.
  return record ? record->pid : 0;
}

Value CopyRunningApplication(int32_t pid) {
  State& d = State::Get();
  std::lock_guard<StateMutex> lock(d.mu);
  State::Position position = d.TakePosition();
  const simulated::Application* app = d.scene->Find(pid);
  // An application that is listed but not running isn't found, and neither is an unlisted pid.
  bool found = app && app->running;
  int32_t found_pid = pid;
  if (const Answer* injected = d.Injected(&position, "runningApplicationWithProcessIdentifier",
                                          simulated::IsNullOrInt32)) {
    // An integer finds the application of that pid (listed or not), even one
    // that is not running.
    found = injected->form != Form::kNull;
    if (found) {
      found_pid = static_cast<int32_t>(injected->number);
      app = d.scene->Find(found_pid);
    }
  }
  Value result = found ? d.NewApplication(app, found_pid) : nullptr;
  CallRecord line("runningApplicationWithProcessIdentifier");
  // The record names the pid that was asked for, even when an injected integer made a different
  // application the answer.
  line.Int("pid", pid).Bool("found", result != nullptr);
  d.Call(std::move(line), position);
  return result;
}

Value CopyExecutableFileName(Value application) {
  return CopyApplicationString(
      "CopyExecutableFileName", "executableURL", application,
      [](const simulated::Application& app) -> const auto& { return app.executable_name; });
}

Value CopyBundleIdentifier(Value application) {
  return CopyApplicationString(
      "CopyBundleIdentifier", "bundleIdentifier", application,
      [](const simulated::Application& app) -> const auto& { return app.bundle_identifier; });
}

bool HasBundledFramework(Value application, const char* name) {
  State& d = State::Get();
  std::lock_guard<StateMutex> lock(d.mu);
  Record* record = d.Expect(application, "HasBundledFramework", RecordKind::kApplication,
                            "application call on a non-application");
  State::Position position = d.TakePosition();
  // The result is dropped, since no injected answer can change what this operation gives. The call
  // is still made so that an answer waiting for this position gets checked. The other calls with
  // GivesNothing work the same way.
  d.Injected(&position, "bundleFramework", simulated::GivesNothing);
  CallRecord line("bundleFramework");
  bool found = false;
  if (record == nullptr) {
    line.Null("pid");
  } else {
    line.Int("pid", record->pid);
    if (name == nullptr) {
      // A null name is a fault but still runs on to the record, where both the name and the
      // missing framework show.
      d.Fault("null parameter", "HasBundledFramework given a null name");
    } else if (record->app) {
      const auto& frameworks = record->app->frameworks;
      // The name has to match a listed framework exactly, with no test for case or path.
      found = std::find(frameworks.begin(), frameworks.end(), name) != frameworks.end();
    }
  }
  TextField(line, "name", name).Bool("found", found);
  d.Call(std::move(line), position);
  return found;
}

size_t UTF8Length(Value string) {
  State& d = State::Get();
  std::lock_guard<StateMutex> lock(d.mu);
  // Null is answered before Expect sees it, so asking the length of a missing string isn't treated
  // as a misuse.
  if (string == nullptr) return 0;
  Record* record =
      d.Expect(string, "UTF8Length", RecordKind::kString, "string call on a non-string");
  // A string holding a lone surrogate has no UTF-8 form and reads as length 0. UTF16Length tells
  // it from an empty string.
  if (record == nullptr || !record->string->has_utf8) return 0;
  return record->string->utf8.size();
}

void CopyUTF8(Value string, char* out, size_t length) {
  State& d = State::Get();
  std::lock_guard<StateMutex> lock(d.mu);
  Record* record =
      d.Expect(string, "CopyUTF8", RecordKind::kString, "string call on a non-string");
  if (record == nullptr) return;
  // A null buffer is accepted when length is 0, as nothing would be written to it.
  if (out == nullptr && length > 0) {
    d.Fault("null parameter", "CopyUTF8 given a null buffer");
    return;
  }
  if (!record->string->has_utf8) return;
  // Copies whichever is shorter, the buffer or the string. No terminating NUL is added, and the
  // rest of a longer buffer stays as it was, so the caller has to keep the length from UTF8Length.
  std::memcpy(out, record->string->utf8.data(), std::min(length, record->string->utf8.size()));
}

size_t UTF16Length(Value string) {
  State& d = State::Get();
  std::lock_guard<StateMutex> lock(d.mu);
  if (string == nullptr) return 0;
  Record* record =
      d.Expect(string, "UTF16Length", RecordKind::kString, "string call on a non-string");
  // Counts UTF-16 units, so a character outside the basic plane counts as 2.
  return record ? record->string->utf16.size() : 0;
}

void CopyUTF16(Value string, char16_t* out, size_t length) {
  State& d = State::Get();
  std::lock_guard<StateMutex> lock(d.mu);
  Record* record =
      d.Expect(string, "CopyUTF16", RecordKind::kString, "string call on a non-string");
  State::Position position = d.TakePosition();
  d.Injected(&position, "CFStringGetCharacters", simulated::GivesNothing);  // it answers nothing
  CallRecord line("CFStringGetCharacters");
  // Recorded before the handle, range and buffer are looked at, so a misused call also appears
  // among the calls.
  d.Call(std::move(line.Int("length", static_cast<int64_t>(length))), position);
  if (record == nullptr) return;
  const std::u16string& units = record->string->utf16;
  // Unlike CopyUTF8, which shortens the copy, asking for more units than there are copies nothing
  // and is a fault. A smaller length copies the first units.
  if (length > units.size()) {
    d.Fault("string range out of bounds", "CopyUTF16 given " + std::to_string(length) +
                                              " units of " + std::to_string(units.size()));
  } else if (out == nullptr && length > 0) {
    d.Fault("null parameter", "CopyUTF16 given a null buffer");
  } else {
    std::copy_n(units.data(), length, out);
  }
}

bool IsProcessTrusted(bool prompt) {
  State& d = State::Get();
  std::lock_guard<StateMutex> lock(d.mu);
  State::Position position = d.TakePosition();
  bool trusted = d.scene->trusted;
  if (const Answer* injected =
          d.Injected(&position, "AXIsProcessTrustedWithOptions", simulated::IsBoolean)) {
    trusted = injected->boolean;
  }
  CallRecord line("AXIsProcessTrustedWithOptions");
  // prompt goes into the record and has no other effect: asking with a prompt doesn't change the
  // answer.
  line.Bool("prompt", prompt).Bool("trusted", trusted);
  d.Call(std::move(line), position);
  return trusted;
}

Value CreateApplicationElement(int32_t pid) {
  State& d = State::Get();
  std::lock_guard<StateMutex> lock(d.mu);
  State::Position position = d.TakePosition();
  const simulated::Application* app = d.scene->Find(pid);
  // Only a listed application that has no element is refused. An unlisted pid does get an element,
  // and reading it then fails with kCannotComplete unless an answer is injected.
  bool none = app != nullptr && !app->has_element;
  if (d.Injected(&position, "AXUIElementCreateApplication", simulated::IsNull)) none = true;
  Value result = nullptr;
  CallRecord line("AXUIElementCreateApplication");
  line.Int("pid", pid);
  if (none) {
    line.Null("element");
  } else {
    Record record;
    record.kind = RecordKind::kElement;
    record.application_element = true;
    record.generation = d.generation;
    record.scene = d.scene;
    record.app = app;
    // Null for an unlisted pid; the operations that use this node test for it, or for the missing
    // application, first.
    record.element = app ? &app->root : nullptr;
    record.pid = pid;
    // The record is named in the line before the next statement moves it into the table.
    ElementField(line, &record);
    result = simulated::Handle(d.Add(std::move(record)));
  }
  d.Call(std::move(line), position);
  return result;
}

namespace {

// SetAttributeValueTrue and SetAttributeValueFalse.
AXResult WriteBoolean(Value element, const char* attribute, bool value, const char* op) {
  State& d = State::Get();
  std::lock_guard<StateMutex> lock(d.mu);
  Record* target = d.Expect(element, op, RecordKind::kElement,
                            "element call on a non-element");
  State::Position position = d.TakePosition();
  CallRecord line("AXUIElementSetAttributeValue");
  ElementField(line, target);
  TextField(line, "attribute", attribute).Bool("value", value);
  AXResult result = kAXSuccess;
  if (target == nullptr) {
    result = simulated::kIllegalArgument;
    // Clearing the injected answer keeps the position from claiming one that had no part in the
    // result.
    position.injected = nullptr;  // a misuse: no answer is chosen
  } else if (attribute == nullptr) {
    d.Fault("null parameter", std::string(op) + " given a null attribute");
    result = simulated::kIllegalArgument;
    position.injected = nullptr;
  } else {
    // Only an application element asks the scene how the write goes. On any other element the
    // write succeeds unless a code is injected, and app stays null, so such a write can't wake the
    // application.
    const simulated::Application* app = target->application_element ? target->app : nullptr;
    if (target->application_element) {
      result = app == nullptr ? simulated::kCannotComplete : app->WriteResult(attribute);
    }
    if (const Answer* injected =
            d.Injected(&position, "AXUIElementSetAttributeValue", simulated::IsCode)) {
      if (target->scene != d.scene) {
        position.injected = nullptr;  // a value of a replaced scene answers from it
      } else {
        result = injected->code;
      }
    }
    // The write that the caller sees succeed wakes the application.
    if (result == kAXSuccess && value && app && app->asleep_until && *app->asleep_until == attribute) {
      // From now on Read answers the focused element and window of this application. Writing false
      // to the same attribute may succeed too, but it wakes nothing.
      app->awake = true;
    }
  }
  line.Int("result", result);
  d.Call(std::move(line), position);
  return result;
}

}  // namespace

AXResult SetAttributeValueTrue(Value element, const char* attribute) {
  return WriteBoolean(element, attribute, true, "SetAttributeValueTrue");
}

AXResult SetAttributeValueFalse(Value element, const char* attribute) {
  return WriteBoolean(element, attribute, false, "SetAttributeValueFalse");
}

AXResult IsAttributeSettable(Value element, const char* attribute, bool* out) {
  State& d = State::Get();
  std::lock_guard<StateMutex> lock(d.mu);
  Record* target = d.Expect(element, "IsAttributeSettable", RecordKind::kElement,
                            "element call on a non-element");
  State::Position position = d.TakePosition();
  d.Injected(&position, "AXUIElementIsAttributeSettable", simulated::GivesNothing);
  CallRecord line("AXUIElementIsAttributeSettable");
  ElementField(line, target);
  TextField(line, "attribute", attribute);
  // Stands when the element has no node in the scene or its settable list doesn't name the
  // attribute. *out is written only on success, so here it keeps the caller's value.
  AXResult result = simulated::kAttributeUnsupported;
  if (target == nullptr) {
    result = simulated::kIllegalArgument;
  } else if (attribute == nullptr || out == nullptr) {
    d.Fault("null parameter", "IsAttributeSettable given a null attribute or out-value");
    result = simulated::kIllegalArgument;
  } else if (target->element != nullptr) {
    const auto& settable = target->element->settable;
    auto it = std::find_if(settable.begin(), settable.end(),
                           [&](const auto& entry) { return entry.first == attribute; });
    if (it != settable.end()) {
      *out = it->second;
      result = kAXSuccess;
      // The field appears only when there was an answer, so its absence in a record goes with a
      // result other than success.
      line.Bool("settable", it->second);
    }
  }
  line.Int("result", result);
  d.Call(std::move(line), position);
  return result;
}

AXResult CopyAttributeValue(Value element, const char* attribute, Value* out) {
  return Read("CopyAttributeValue", false, element, attribute, nullptr, out);
}

AXResult CopyParameterizedAttributeValue(Value element, const char* attribute,
                                         Value parameter, Value* out) {
  return Read("CopyParameterizedAttributeValue", true, element, attribute, parameter, out);
}

long ArrayCount(Value array) {
  State& d = State::Get();
  std::lock_guard<StateMutex> lock(d.mu);
  Record* record = d.Expect(array, "ArrayCount", RecordKind::kArray, "array call on a non-array");
  // 0 can mean an empty array or a handle that isn't an array; only the second goes through Expect
  // as a misuse.
  return record ? static_cast<long>(record->entries.size()) : 0;
}

Value ArrayValueAtIndex(Value array, long index) {
  State& d = State::Get();
  std::lock_guard<StateMutex> lock(d.mu);
  Record* record =
      d.Expect(array, "ArrayValueAtIndex", RecordKind::kArray, "array call on a non-array");
  if (record == nullptr) return nullptr;
  // The test for a negative index comes first, so the cast to an unsigned type only sees values
  // that fit.
  if (index < 0 || static_cast<size_t>(index) >= record->entries.size()) {
    d.Fault("array index out of range", "ArrayValueAtIndex given index " +
                                            std::to_string(index) + " of " +
                                            std::to_string(record->entries.size()));
    return nullptr;
  }
  uint64_t entry = record->entries[static_cast<size_t>(index)];
  // An entry of 0 is an empty slot and gives null without a fault, unlike an index outside the
  // array.
  return entry ? simulated::Handle(entry) : nullptr;
}

bool EqualsString(Value value, const char* text) {
  State& d = State::Get();
  std::lock_guard<StateMutex> lock(d.mu);
  State::Lookup how;
  Record* record = d.Use(value, "EqualsString", &how);
  if (how == State::Lookup::kNull) d.Fault("null parameter", "EqualsString given null");
  if (text == nullptr) {
    d.Fault("null parameter", "EqualsString given null text");
    return false;
  }
  // A live value of another kind is no misuse here; it just equals no text. That lets a caller
  // compare a value without asking its kind first.
  if (record == nullptr || record->kind != RecordKind::kString) return false;
  const simulated::StringData& string = *record->string;
  // UTF-8 and UTF-16 map one to one, so comparing the UTF-8 forms is comparing
  // the strings; one without a UTF-8 form equals no text.
  return string.has_utf8 && string.utf8 == std::string_view(text);
}

bool SystemVersionAtLeast(int major, int minor, int patch) {
  State& d = State::Get();
  std::lock_guard<StateMutex> lock(d.mu);
  // Answers from the version in the loaded scene and not from the machine the code runs on, and
  // leaves no call record.
  return d.scene->system.AtLeast(major, minor, patch);
}

int32_t HIDCheckAccess(uint32_t requestType) {
  State& d = State::Get();
  std::lock_guard<StateMutex> lock(d.mu);
  CheckHIDSystem(d, "IOHIDCheckAccess");
  State::Position position = d.TakePosition();
  // Starts from the desktop's own copy and not from the scene, because HIDRequestAccess may have
  // changed it since the scene was loaded.
  int32_t result = d.input_monitoring;
  if (const Answer* injected = d.Injected(&position, "IOHIDCheckAccess", simulated::IsInt32)) {
    result = static_cast<int32_t>(injected->number);
  }
  CallRecord line("IOHIDCheckAccess");
  line.Int("type", requestType).Int("result", result);
  d.Call(std::move(line), position);
  return result;
}

bool HIDRequestAccess(uint32_t requestType) {
  State& d = State::Get();
  std::lock_guard<StateMutex> lock(d.mu);
  CheckHIDSystem(d, "IOHIDRequestAccess");
  State::Position position = d.TakePosition();
  // The user's simulated answer is stored before the result is worked out, so it counts for this
  // call as well as for later checks. A scene without one leaves the access as it was.
  if (d.scene->on_input_monitoring_request) {
    d.input_monitoring = *d.scene->on_input_monitoring_request;
  }
  // 0 is the state that counts as granted; a request that leaves the access at 1 or 2 returns
  // false.
  bool result = d.input_monitoring == 0;
  // What the user answers, later checks still tell.
  if (const Answer* injected = d.Injected(&position, "IOHIDRequestAccess", simulated::IsBoolean)) {
    result = injected->boolean;
  }
  CallRecord line("IOHIDRequestAccess");
  line.Int("type", requestType).Bool("result", result);
  d.Call(std::move(line), position);
  return result;
}

void OpenURL(const std::string& url) {
  State& d = State::Get();
  std::lock_guard<StateMutex> lock(d.mu);
  State::Position position = d.TakePosition();
  d.Injected(&position, "openURL", simulated::GivesNothing);  // it answers nothing
  CallRecord line("openURL");
  // Nothing is opened: the record is the whole effect. Text returns the line itself by reference,
  // so the finished line can be moved on from the same expression.
  d.Call(std::move(line.Text("url", FromUTF8(url))), position);
}

// ---- The richer read: deadlines, where the selection is, the Copy fallback

AXResult SetMessagingTimeout(Value element, float seconds) {
  State& d = State::Get();
  std::lock_guard<StateMutex> lock(d.mu);
  Record* target = d.Expect(element, "SetMessagingTimeout", RecordKind::kElement,
                            "element call on a non-element");
  State::Position position = d.TakePosition();
  CallRecord line("AXUIElementSetMessagingTimeout");
  ElementField(line, target);
  // 0.25 seconds becomes 250. The record gets the rounded number, while the element keeps the
  // unrounded one.
  const double ms = static_cast<double>(seconds) * 1000;
  line.Int("timeout", static_cast<int64_t>(std::llround(ms)));
  AXResult result = kAXSuccess;
  if (target == nullptr) {
    result = simulated::kIllegalArgument;
    position.injected = nullptr;
  } else if (!(seconds >= 0)) {
    // The test is written as a negation so that NaN, for which every comparison is false, is
    // refused along with negative numbers.
    result = simulated::kIllegalArgument;
  } else {
    if (const Answer* injected =
            d.Injected(&position, "AXUIElementSetMessagingTimeout", simulated::IsCode)) {
      result = injected->code;
    }
    // Kept on this one element value. Read uses it as the limit for both a slow application and a
    // hang, and 0 means no limit. A failed call leaves the earlier timeout in force.
    if (result == kAXSuccess) target->timeout_ms = ms;
  }
  line.Int("result", result);
  d.Call(std::move(line), position);
  return result;
}

bool RectValue(Value value, double* x, double* y, double* width, double* height) {
  State& d = State::Get();
  std::lock_guard<StateMutex> lock(d.mu);
  State::Lookup how;
  Record* record = d.Use(value, "RectValue", &how);
  if (how == State::Lookup::kNull) d.Fault("null parameter", "RectValue given null");
  if (x == nullptr || y == nullptr || width == nullptr || height == nullptr) {
    d.Fault("null parameter", "RectValue given a null out-value");
    return false;
  }
  // Points, sizes and ranges share the kind kRect with rectangles, so the shape has to match too;
  // without that test a point would be read as a rectangle. A mismatch isn't a fault, and the four
  // out-values stay untouched.
  if (record == nullptr || record->kind != RecordKind::kRect ||
      record->answer->shape != simulated::Shape::kRect) {
    return false;
  }
  *x = record->answer->rect[0];
  *y = record->answer->rect[1];
  *width = record->answer->rect[2];
  *height = record->answer->rect[3];
  return true;
}

namespace {

// The two numbers of an AXValue of `shape`; false for any other value.
bool PairValue(Value value, simulated::Shape shape, const char* op, double* first,
               double* second) {
  State& d = State::Get();
  std::lock_guard<StateMutex> lock(d.mu);
  State::Lookup how;
  Record* record = d.Use(value, op, &how);
  if (how == State::Lookup::kNull) d.Fault("null parameter", std::string(op) + " given null");
  if (first == nullptr || second == nullptr) {
    d.Fault("null parameter", std::string(op) + " given a null out-value");
    return false;
  }
  // Asking a size for its point gives false without a fault, so a caller can try one shape after
  // another.
  if (record == nullptr || record->kind != RecordKind::kRect || record->answer->shape != shape) {
    return false;
  }
  *first = record->answer->rect[0];
  *second = record->answer->rect[1];
  return true;
}

}  // namespace

bool PointValue(Value value, double* x, double* y) {
  return PairValue(value, simulated::Shape::kPoint, "PointValue", x, y);
}

bool SizeValue(Value value, double* width, double* height) {
  return PairValue(value, simulated::Shape::kSize, "SizeValue", width, height);
}

bool RangeValue(Value value, long* location, long* length) {
  double first = 0, second = 0;
  if (location == nullptr || length == nullptr) {
    // Passes nulls on so that PairValue records the fault and returns false; the local numbers
    // below would hide the missing pointers from it.
    return PairValue(value, simulated::Shape::kRange, "RangeValue", nullptr, nullptr);
  }
  // Reads into local numbers first, so the caller's variables change only on success. The scene
  // keeps ranges as doubles, and the casts drop any fraction.
  if (!PairValue(value, simulated::Shape::kRange, "RangeValue", &first, &second)) return false;
  *location = static_cast<long>(first);
  *length = static_cast<long>(second);
  return true;
}

// A range the backend made, named "range:location,length" where it is a
// parameter; it counts in liveValues() until released.
Value CreateRangeValue(long location, long length) {
  State& d = State::Get();
  std::lock_guard<StateMutex> lock(d.mu);
  // No answer in the scene stands behind this value, so it gets one of its own, shaped like a
  // range from a scene. RangeValue can then read both in the same way.
  auto answer = std::make_shared<simulated::Answer>();
  answer->form = Form::kRect;
  answer->shape = simulated::Shape::kRange;
  answer->rect[0] = static_cast<double>(location);
  answer->rect[1] = static_cast<double>(length);
  // The path is how the value is named later: location 3 and length 5 give range:3,5.
  answer->path = FromUTF8("range:" + std::to_string(location) + "," + std::to_string(length));
  answer->text = simulated::StringData::Of(u"rect");
  Record record;
  record.kind = RecordKind::kRect;
  record.generation = d.generation;
  record.scene = d.scene;
  // own_answer keeps the answer alive as long as the record, and answer is the plain pointer that
  // the reading functions go through. Both have to be set.
  record.own_answer = answer;
  record.answer = answer.get();
  return simulated::Handle(d.Add(std::move(record)));
}

bool NumberValue(Value value, double* out) {
  State& d = State::Get();
  std::lock_guard<StateMutex> lock(d.mu);
  State::Lookup how;
  Record* record = d.Use(value, "NumberValue", &how);
  if (how == State::Lookup::kNull) d.Fault("null parameter", "NumberValue given null");
  if (out == nullptr) {
    d.Fault("null parameter", "NumberValue given a null out-value");
    return false;
  }
  // No conversion takes place: a boolean isn't read as 0 or 1, nor does BooleanValue accept a
  // number.
  if (record == nullptr || record->kind != RecordKind::kNumber) return false;
  *out = record->answer->number;
  return true;
}

bool BooleanValue(Value value, bool* out) {
  State& d = State::Get();
  std::lock_guard<StateMutex> lock(d.mu);
  State::Lookup how;
  Record* record = d.Use(value, "BooleanValue", &how);
  if (how == State::Lookup::kNull) d.Fault("null parameter", "BooleanValue given null");
  // Checked before the kind, so a null out-value is a fault whatever value was given.
  if (out == nullptr) {
    d.Fault("null parameter", "BooleanValue given a null out-value");
    return false;
  }
  if (record == nullptr || record->kind != RecordKind::kBoolean) return false;
  *out = record->answer->boolean;
  return true;
}

AXResult PerformAction(Value element, const char* action) {
  State& d = State::Get();
  std::lock_guard<StateMutex> lock(d.mu);
  Record* target = d.Expect(element, "PerformAction", RecordKind::kElement,
                            "element call on a non-element");
  State::Position position = d.TakePosition();
  CallRecord line("AXUIElementPerformAction");
  ElementField(line, target);
  TextField(line, "action", action);
  AXResult result = kAXSuccess;
  if (target == nullptr) {
    result = simulated::kIllegalArgument;
    position.injected = nullptr;
  } else if (action == nullptr) {
    d.Fault("null parameter", "PerformAction given a null action");
    result = simulated::kIllegalArgument;
    position.injected = nullptr;
  } else {
    // AXPress is the only action that does anything, and only on an element with a node in the
    // scene.
    const bool press = std::strcmp(action, "AXPress") == 0 && target->element != nullptr;
    const bool copies = press && target->element->copies;
    const bool pastes = press && target->element->pastes;
    // Pressing an element that neither copies nor pastes is answered as an unsupported action,
    // just like an action with another name.
    result = copies || pastes ? kAXSuccess : -25206;  // kAXErrorActionUnsupported
    if (const Answer* injected =
            d.Injected(&position, "AXUIElementPerformAction", simulated::IsCode)) {
      // An injected code takes the place of the action as well as of its result: even an injected
      // success starts no Copy or paste.
      result = injected->code;
    } else if (target->scene == d.scene) {
      // An element kept from a replaced scene still reports success from its own node but must not
      // touch the pasteboard of the current desktop. One that both copies and pastes starts both,
      // the Copy first.
      if (copies) d.StartCopy(target->app);
      if (pastes) d.StartPaste(target->app);
    }
  }
  line.Int("result", result);
  d.Call(std::move(line), position);
  return result;
}

// Command with the key that types "c" performs the application's Copy; any
// other key copies nothing.
bool PostCopyKeys(int32_t pid, uint16_t keyCode) {
  State& d = State::Get();
  std::lock_guard<StateMutex> lock(d.mu);
  State::Position position = d.TakePosition();
  d.Injected(&position, "CGEventPostToPid", simulated::GivesNothing);  // it answers nothing
  // The Copy is only started here; the operations that look at the pasteboard land it once it is
  // due.
  if (keyCode == d.scene->copy_key_code) d.StartCopy(d.scene->Find(pid));
  CallRecord line("CGEventPostToPid");
  // The keys field says cmd+c whatever code was sent, so keyCode is what shows that the wrong key
  // was pressed.
  line.Int("pid", pid).Text("keys", u"cmd+c").Int("keyCode", keyCode);
  d.Call(std::move(line), position);
  // Posting itself doesn't fail here, even when the key copies nothing, so true says nothing about
  // whether a Copy was started.
  return true;
}

int32_t KeyCodeForCharacter(char16_t character) {
  State& d = State::Get();
  std::lock_guard<StateMutex> lock(d.mu);
  State::Position position = d.TakePosition();
  d.Injected(&position, "keyCodeForCharacter", simulated::GivesNothing);
  // Only lower-case c and v have a key code, both taken from the scene; any other character gives
  // -1.
  const int32_t code = character == u'c'   ? d.scene->copy_key_code
                       : character == u'v' ? d.scene->paste_key_code
                                           : -1;
  CallRecord line("keyCodeForCharacter");
  line.Text("character", std::u16string(1, character)).Int("keyCode", code);
  d.Call(std::move(line), position);
  return code;
}

bool PointerLocation(double* x, double* y) {
  State& d = State::Get();
  std::lock_guard<StateMutex> lock(d.mu);
  State::Position position = d.TakePosition();
  d.Injected(&position, "mouseLocation", simulated::GivesNothing);
  CallRecord line("mouseLocation");
  const auto& pointer = d.scene->pointer;
  if (pointer) {
    line.Int("x", pointer->first).Int("y", pointer->second);
  } else {
    line.Null("x").Null("y");
  }
  d.Call(std::move(line), position);
  // Without a pointer in the scene x and y are left alone. With one they are written unchecked, so
  // both must be valid.
  if (!pointer) return false;
  *x = pointer->first;
  *y = pointer->second;
  return true;
}

bool SecureInputEnabled() {
  State& d = State::Get();
  std::lock_guard<StateMutex> lock(d.mu);
  State::Position position = d.TakePosition();
  d.Injected(&position, "IsSecureEventInputEnabled", simulated::GivesNothing);
  CallRecord line("IsSecureEventInputEnabled");
  // Answers straight from the scene, so the state stays the same until another scene is loaded.
  line.Bool("enabled", d.scene->secure_input);
  d.Call(std::move(line), position);
  return d.scene->secure_input;
}

int32_t PasteboardAccessBehavior() {
  State& d = State::Get();
  std::lock_guard<StateMutex> lock(d.mu);
  State::Position position = d.TakePosition();
  d.Injected(&position, "pasteboardAccessBehavior", simulated::GivesNothing);
  CallRecord line("pasteboardAccessBehavior");
  line.Int("behavior", d.scene->pasteboard_access);
  d.Call(std::move(line), position);
  return d.scene->pasteboard_access;
}

long PasteboardChangeCount() {
  State& d = State::Get();
  std::lock_guard<StateMutex> lock(d.mu);
  // Callers can wait for a Copy by asking for the count again and again. Landing what is due first
  // is what lets the count move between two such calls.
  d.LandCopy();
  d.LandPaste();
  State::Position position = d.TakePosition();
  d.Injected(&position, "pasteboardChangeCount", simulated::GivesNothing);
  CallRecord line("pasteboardChangeCount");
  line.Int("changeCount", d.pasteboard.change_count);
  d.Call(std::move(line), position);
  return d.pasteboard.change_count;
}

Value CopyPasteboardSnapshot() {
  State& d = State::Get();
  std::lock_guard<StateMutex> lock(d.mu);
  d.LandCopy();
  d.LandPaste();
  State::Position position = d.TakePosition();
  d.Injected(&position, "pasteboardSnapshot", simulated::GivesNothing);
  // Data only promised reads as nil: no snapshot could keep it.
  bool complete = true;
  for (const auto& item : d.pasteboard.items) {
    for (const auto& entry : item) complete = complete && entry.second.has_value();
  }
  CallRecord line("pasteboardSnapshot");
  line.Int("items", static_cast<int64_t>(d.pasteboard.items.size())).Bool("complete", complete);
  d.Call(std::move(line), position);
  // One entry without data is enough to give up the whole snapshot, so a restore can't quietly
  // lose part of it. An empty pasteboard counts as complete and gives a snapshot with no items.
  if (!complete) return nullptr;
  Record record;
  record.kind = RecordKind::kSnapshot;
  record.generation = d.generation;
  record.scene = d.scene;
  // The items are copied, so later writes to the pasteboard don't reach the snapshot.
  record.snapshot = std::make_shared<const std::vector<simulated::PasteboardItem>>(
      d.pasteboard.items);
  return simulated::Handle(d.Add(std::move(record)));
}

Value CopyPasteboardString() {
  State& d = State::Get();
  std::lock_guard<StateMutex> lock(d.mu);
  d.LandCopy();
  d.LandPaste();
  State::Position position = d.TakePosition();
  d.Injected(&position, "pasteboardString", simulated::GivesNothing);
  Value result = nullptr;
  // The first item's plain text, as NSPasteboard's stringForType: answers.
  if (!d.pasteboard.items.empty()) {
    for (const auto& [type, data] : d.pasteboard.items.front()) {
      // An entry whose data is only promised is passed over like one of another type, so the
      // result may be null though the type is there.
      if (type != "public.utf8-plain-text" || !data) continue;
      Record record;
      record.kind = RecordKind::kString;
      record.generation = d.generation;
      record.scene = d.scene;
      // The value gets its own copy of the text, because the pasteboard may change while the
      // caller still holds the string. own_string keeps it alive and string points to it.
      record.own_string = std::make_shared<const simulated::StringData>(
          simulated::StringData::Of(FromUTF8(*data)));
      record.string = record.own_string.get();
      result = simulated::Handle(d.Add(std::move(record)));
      break;
    }
  }
  CallRecord line("pasteboardString");
  line.Bool("found", result != nullptr);
  d.Call(std::move(line), position);
  return result;
}

bool RestorePasteboard(Value snapshot, const char* marker) {
  State& d = State::Get();
  std::lock_guard<StateMutex> lock(d.mu);
  d.LandCopy();
  d.LandPaste();
  Record* record = d.Expect(snapshot, "RestorePasteboard", RecordKind::kSnapshot,
                            "pasteboard call on a non-snapshot");
  State::Position position = d.TakePosition();
  d.Injected(&position, "pasteboardRestore", simulated::GivesNothing);
  CallRecord line("pasteboardRestore");
  TextField(line, "marker", marker);
  // Either misuse leaves the items and the change count as they were. Only the null marker needs a
  // fault here, since Expect has already judged the snapshot.
  if (record == nullptr || marker == nullptr) {
    if (record != nullptr) d.Fault("null parameter", "RestorePasteboard given a null marker");
    line.Null("items");
    d.Call(std::move(line), position);
    return false;
  }
  // Works on a copy, so the snapshot stays as taken and can be restored again.
  std::vector<simulated::PasteboardItem> items = *record->snapshot;
  if (!items.empty()) {
    simulated::PasteboardItem& first = items.front();
    const bool marked = std::any_of(first.begin(), first.end(),
                                    [&](const auto& entry) { return entry.first == marker; });
    // The marker goes on the first item only, and not a second time if the snapshot already had
    // it. An empty snapshot has no item to carry it, so restoring that just clears the pasteboard.
    if (!marked) first.emplace_back(marker, std::string());
  }
  d.pasteboard.items = std::move(items);
  ++d.pasteboard.change_count;  // clearing it is one change, the writes after it none
  line.Int("items", static_cast<int64_t>(d.pasteboard.items.size()));
  d.Call(std::move(line), position);
  return true;
}

// A string write: an application element's answers by its `writes`; any
// other element's by its own `writes`, else 0 where its `settable` says the
// attribute can be set and -25205 where not. A write of AXSelectedText that
// succeeds puts the text in place of the element's selection.
AXResult SetAttributeValueString(Value element, const char* attribute, const std::string& utf8) {
  State& d = State::Get();
  std::lock_guard<StateMutex> lock(d.mu);
  // A paste due by now lands before this write, so the two changes happen in the order a real
  // desktop would show.
  d.LandPaste();
  Record* target = d.Expect(element, "SetAttributeValueString", RecordKind::kElement,
                            "element call on a non-element");
  State::Position position = d.TakePosition();
  CallRecord line("AXUIElementSetAttributeValue");
  ElementField(line, target);
  TextField(line, "attribute", attribute);
  const std::u16string text = FromUTF8(utf8);
  line.Text("value", text);
  AXResult result = kAXSuccess;
  if (target == nullptr || attribute == nullptr) {
    if (target != nullptr) d.Fault("null parameter", "SetAttributeValueString given a null attribute");
    result = simulated::kIllegalArgument;
    position.injected = nullptr;
  } else if (simulated::ToUTF8Lossy(text) != utf8) {
    // An invalid byte turns into U+FFFD on the way to UTF-16, so the text no longer matches once
    // it is turned back.
    result = simulated::kIllegalArgument;  // not UTF-8: no string can be made of it
    position.injected = nullptr;
  } else {
    const simulated::Element* node = target->element;
    if (target->application_element) {
      result = target->app == nullptr ? simulated::kCannotComplete
                                      : target->app->WriteResult(attribute);
    } else if (node != nullptr) {
      const auto named = std::find_if(node->writes.begin(), node->writes.end(),
                                      [&](const auto& entry) { return entry.first == attribute; });
      const auto settable = std::find_if(node->settable.begin(), node->settable.end(),
                                         [&](const auto& entry) { return entry.first == attribute; });
      if (named != node->writes.end()) {
        result = named->second;
      } else {
        // An entry that says false counts the same as no entry at all.
        result = settable != node->settable.end() && settable->second
                     ? kAXSuccess
                     : simulated::kAttributeUnsupported;
      }
    } else {
      // Reached by an element that is neither an application's own nor backed by a node in the
      // scene.
      result = simulated::kCannotComplete;
    }
    if (const Answer* injected =
            d.Injected(&position, "AXUIElementSetAttributeValue", simulated::IsCode)) {
      if (target->scene != d.scene) {
        // A value from a replaced scene keeps the result worked out from its own node.
        position.injected = nullptr;
      } else {
        result = injected->code;
      }
    }
    // Goes by the final result, after any injection: an injected success puts the text in even
    // where the scene would refuse, and an injected error keeps it out. An element of a replaced
    // scene changes nothing in the current one.
    if (result == kAXSuccess && node != nullptr && target->scene == d.scene &&
        std::strcmp(attribute, "AXSelectedText") == 0) {
      d.WriteInto(node, simulated::StringData::Of(text));
    }
  }
  line.Int("result", result);
  d.Call(std::move(line), position);
  return result;
}

// Command with the key that types "v" performs the application's paste,
// unless its paste takes no keys; any other key pastes nothing. An injected
// false: no event could be made, so nothing is posted.
bool PostPasteKeys(int32_t pid, uint16_t keyCode) {
  State& d = State::Get();
  std::lock_guard<StateMutex> lock(d.mu);
  d.LandPaste();
  State::Position position = d.TakePosition();
  // IsFalse admits only an injected false, so having an injected answer at all already means that
  // posting failed and its value needn't be read.
  const Answer* injected = d.Injected(&position, "CGEventPostToPid", simulated::IsFalse);
  const bool posted = injected == nullptr;
  const simulated::Application* app = d.scene->Find(pid);
  if (posted && keyCode == d.scene->paste_key_code && app != nullptr && app->paste &&
      app->paste->keys) {
    d.StartPaste(app);
  }
  CallRecord line("CGEventPostToPid");
  line.Int("pid", pid).Text("keys", u"cmd+v").Int("keyCode", keyCode);
  // The attempt is recorded even when nothing was posted, with the same fields either way.
  d.Call(std::move(line), position);
  return posted;
}

bool WritePasteboardString(const std::string& utf8, const char* marker) {
  State& d = State::Get();
  std::lock_guard<StateMutex> lock(d.mu);
  d.LandCopy();
  d.LandPaste();
  State::Position position = d.TakePosition();
  d.Injected(&position, "pasteboardWrite", simulated::GivesNothing);
  CallRecord line("pasteboardWrite");
  // Only the record goes through UTF-16; the pasteboard below gets the bytes as they were given.
  line.Text("text", FromUTF8(utf8));
  TextField(line, "marker", marker);
  // Tested before the pasteboard is touched, so a refused write changes neither the items nor the
  // count.
  if (marker == nullptr) {
    d.Fault("null parameter", "WritePasteboardString given a null marker");
    d.Call(std::move(line), position);
    return false;
  }
  // One item holds both the text and the marker. The marker's data is empty because its presence
  // as a type is the message, which is also how RestorePasteboard looks for it.
  simulated::PasteboardItem item{{"public.utf8-plain-text", utf8}, {marker, std::string()}};
  d.pasteboard.items = {std::move(item)};
  // The whole write counts as one change, as in RestorePasteboard, so a count that has gone up by
  // more shows that something else wrote as well.
  ++d.pasteboard.change_count;
  d.Call(std::move(line), position);
  return true;
}

}  // namespace platform
}  // namespace selection
