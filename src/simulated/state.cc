/*
 * Keeps the registry, the logs and the pending actions behind the simulated desktop. An operation
 * takes a position, asks `Injected` whether the answer placed there fits, and appends its line
 * through `Call`; `Make` turns an answer into records whose ids are handed out as handles, and
 * `Find`, `Use` and `Expect` turn handles back into records. Copies and pastes have no timer: a
 * start notes a due time, and a later landing call acts once that has passed. `Install` locks `mu`
 * itself, so it must not be called with the mutex held; the other `State` methods take no lock and
 * touch shared fields, so their callers need to hold it.
 */
#include "simulated/state.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>
#include <thread>
#include <utility>

namespace selection {
namespace simulated {

using platform::Value;

// The shift leaves the low three bits clear, so id 5 becomes 0x28. Id 0 becomes the null handle,
// which is why ids start at 1.
Value Handle(uint64_t id) { return reinterpret_cast<Value>(static_cast<uintptr_t>(id << 3)); }

// Undoes `Handle`: 0x28 gives 5, while 0x29 has a low bit set and gives 0. Null gives 0 as well.
uint64_t IdOf(Value value) {
  auto bits = reinterpret_cast<uintptr_t>(value);
  return (bits & 7) ? 0 : static_cast<uint64_t>(bits >> 3);
}

std::string HandleText(Value value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%p", value);
  return buffer;
}

// Tries 64 times back to back, then 192 times with a yield after each failure, and only then
// blocks in the kernel.
void StateMutex::lock() {
  for (int i = 0; i < 256; ++i) {
    if (mu_.try_lock()) return;
    if (i >= 64) std::this_thread::yield();
  }
  mu_.lock();
}

State& State::Get() {
  static State* state = new State();  // never destroyed: reads may outlive main
  return *state;
}

void State::Install(std::shared_ptr<Scene> next) {
  std::lock_guard<StateMutex> lock(mu);
  // The old front application and trust are copied before `scene` is replaced, since the
  // comparisons below need both sides.
  const std::optional<int32_t> front = scene->frontmost;
  const bool was_trusted = scene->trusted;
  scene = std::move(next);
  // Records of earlier generations stay in `values` but no longer match `generation`, which is why
  // `live` can restart from 0.
  ++generation;
  input_monitoring = scene->input_monitoring;
  pasteboard = scene->pasteboard;
  // The pending actions point into applications of the replaced scene, so they are dropped with it
  // rather than left to dangle.
  pending_copy.reset();
  pending_paste.reset();
  calls.clear();
  faults.clear();
  // Positions restart before the posts below, so a recorded post takes position 0 of the new log.
  RestartCount();
  live = 0;
  // Reads held by the replaced desktop go on, answering from it.
  blocked = 0;
  // Held reads wait for this number to change. They do not lower `blocked` when released, so it is
  // zeroed here on their behalf.
  ++release_epoch;
  released.notify_all();
  // The trust check's answer changing is the permission's notification.
  if (was_trusted != scene->trusted) {
    for (auto& [target, source] : permission_observers) {
      // The target is only queued here; the loop its source is attached to, if any, is woken to
      // deliver it.
      source->pending.push_back(target);
      if (source->loop) source->loop->wake.notify_all();
    }
  }
  // A change from 501 to 502 posts the deactivation to observers of 501, then the activation to
  // those of 502. With no front application on one side, that side's post is skipped.
  if (front != scene->frontmost) {
    if (front) Post(*front, "AXApplicationDeactivated", false);
    if (scene->frontmost) Post(*scene->frontmost, "AXApplicationActivated", false);
  }
}

// Queues a target once per matching registration but counts each observer once: an observer with
// two matching registrations gets two deliveries and adds 1 to `delivered`.
void State::Post(int32_t pid, const std::string& name, bool always_recorded) {
  int64_t delivered = 0;
  for (auto& [id, observer] : observers) {
    if (observer->pid != pid) continue;
    bool registered = false;
    for (const ObserverData::Registration& registration : observer->registrations) {
      if (registration.notification != name) continue;
      observer->source->pending.push_back(registration.target);
      registered = true;
    }
    if (!registered) continue;
    ++delivered;
    if (observer->source->loop) observer->source->loop->wake.notify_all();
  }
  // Returning before `TakePosition` keeps an unrecorded post from using up a position and shifting
  // the injections meant for later calls.
  if (delivered == 0 && !always_recorded) return;
  Position position = TakePosition();
  // `GivesNothing` refuses every form, so an answer injected here becomes a fault and the record
  // is not marked as injected.
  Injected(&position, "post", GivesNothing);  // it answers nothing
  CallRecord line("post");
  line.Int("pid", pid).Text("notification", FromUTF8(name)).Int("observers", delivered);
  Call(std::move(line), position);
}

void State::Fault(const std::string& category, const std::string& detail) {
  faults.push_back(category + ": " + detail);
}

// --- injected answers ---

void State::RestartCount() {
  // Only the pointers are dropped; the answers themselves are owned by a scene's `injected` list.
  injections.clear();
  next_call = 0;
}

// Hands out 0, 1, 2 and so on, so an answer injected at 2 goes to the third call after a restart.
// The entry is erased as it is taken, because that position does not come round again before the
// next restart.
State::Position State::TakePosition() {
  Position position{next_call++, nullptr};
  if (!injections.empty()) {
    auto it = injections.find(position.index);
    if (it != injections.end()) {
      position.injected = it->second;
      injections.erase(it);
    }
  }
  return position;
}

namespace {

const char* FormName(const Answer& answer) {
  switch (answer.form) {
    case Form::kString: return "a string";
    case Form::kNumber: return "a number";
    case Form::kBoolean: return "a boolean";
    case Form::kElement: return "an element";
    case Form::kArray: return "an array";
    case Form::kRange: return "a $range";
    case Form::kRect:
      return answer.shape == Shape::kPoint ? "a $point"
             : answer.shape == Shape::kSize ? "a $size"
             : answer.shape == Shape::kRange ? "a $cfrange"
                                             : "a $rect";
    case Form::kNull: return "null";
    case Form::kError: return answer.next ? "an $error with $leaves" : "an $error";
    case Form::kSequence: return "a $sequence";
    case Form::kHang: return "a $hang";
  }
  return "an answer";
}

}  // namespace

const Answer* State::Injected(Position* position, const char* op,
                              bool (*gives)(const Answer&)) {
  const Answer* injected = position->injected;
  if (injected == nullptr || gives(*injected)) return injected;
  Fault("injected answer the operation cannot give",
        "call " + std::to_string(position->index) + " (" + op + ") given " + FormName(*injected));
  // Clearing the pointer also keeps `Call` from marking the record as injected.
  position->injected = nullptr;
  return nullptr;
}

void State::Call(CallRecord record, const Position& position) {
  if (position.injected) record.Bool("injected", true);
  calls.push_back(std::move(record));
}

// The floor test refuses 3.5 and NaN, which is unequal to itself; the range test refuses
// 2147483648 and the infinities, which pass the floor test.
bool IsInt32(const Answer& answer) {
  return answer.form == Form::kNumber && std::floor(answer.number) == answer.number &&
         answer.number >= std::numeric_limits<int32_t>::min() &&
         answer.number <= std::numeric_limits<int32_t>::max();
}

// --- values ---

uint64_t State::Add(Record record) {
  // Ids are never reused, which lets `Find` tell a released value from one never handed out.
  // Borrowed entries and values read from a replaced scene get a record but do not raise `live`.
  uint64_t id = next_id++;
  if (record.owned && record.generation == generation) ++live;
  values.emplace(id, std::move(record));
  return id;
}

// The record points into `answer` instead of copying it, so `answer` must live as long as
// `origin.scene`, which the record holds. Entries are made before their array: with `next_id` at
// 7, an array of two strings gets entries 7 and 8 and id 9, and raises `live` by at most 1.
uint64_t State::Make(const Answer* answer, const Origin& origin, bool owned) {
  Record record;
  record.owned = owned;
  record.generation = origin.generation;
  record.scene = origin.scene;
  record.app = origin.app;
  record.pid = origin.pid;
  record.answer = answer;
  switch (answer->form) {
    case Form::kString:
      record.kind = RecordKind::kString;
      record.string = &answer->text;
      break;
    case Form::kNumber:
      record.kind = RecordKind::kNumber;
      break;
    case Form::kBoolean:
      record.kind = RecordKind::kBoolean;
      break;
    case Form::kRange:
      record.kind = RecordKind::kRange;
      break;
    case Form::kRect:
      record.kind = RecordKind::kRect;
      break;
    case Form::kElement:
      record.kind = RecordKind::kElement;
      record.element = answer->element.get();
      break;
    case Form::kArray: {
      record.kind = RecordKind::kArray;
      record.entries.reserve(answer->entries.size());
      for (const auto& entry : answer->entries) {
        // An absent entry keeps its slot as 0, so the indexes of the others still match the
        // answer's.
        record.entries.push_back(entry ? Make(entry.get(), origin, false) : 0);
      }
      break;
    }
    default:  // only value forms reach here
      record.kind = RecordKind::kNumber;
      break;
  }
  return Add(std::move(record));
}

// Does not touch `live`. An array within an array is erased with its own entries through the
// recursion.
void State::Erase(std::unordered_map<uint64_t, Record>::iterator it) {
  if (it->second.kind == RecordKind::kObserver) {
    it->second.observer->source->pending.clear();  // nothing more is delivered
    observers.erase(it->first);
  }
  // The entry ids are moved out first, because erasing the record destroys its vector.
  std::vector<uint64_t> entries = std::move(it->second.entries);
  values.erase(it);
  for (uint64_t entry : entries) {
    if (entry == 0) continue;
    auto found = values.find(entry);
    if (found != values.end()) Erase(found);
  }
}

// With `next_id` at 4, handle 0x10 is id 2 and counts as released if it has no record, while 0x20
// (id 4) and 0x11 (no id) are unknown. The pointer returned stays valid until that record is
// erased; adding others does not move it.
Record* State::Find(Value value, Lookup* how) {
  if (value == nullptr) {
    *how = Lookup::kNull;
    return nullptr;
  }
  uint64_t id = IdOf(value);
  if (id == 0 || id >= next_id) {
    *how = Lookup::kUnknown;
    return nullptr;
  }
  auto it = values.find(id);
  if (it == values.end()) {
    *how = Lookup::kReleased;
    return nullptr;
  }
  *how = Lookup::kLive;
  return &it->second;
}

Record* State::Use(Value value, const char* op, Lookup* how) {
  Record* record = Find(value, how);
  if (*how == Lookup::kReleased) {
    Fault("use of a released value",
          std::string(op) + " given value #" + std::to_string(IdOf(value)));
  } else if (*how == Lookup::kUnknown) {
    // An unknown handle may encode no id, so the fault shows the raw handle instead of a number.
    Fault("use of a value never handed out", std::string(op) + " given " + HandleText(value));
  }
  return record;
}

// A released or unknown value has already been reported by `Use`, so it returns null here without
// a second fault under `category`.
Record* State::Expect(Value value, const char* op, RecordKind kind, const char* category) {
  Lookup how;
  Record* record = Use(value, op, &how);
  if (how == Lookup::kNull) {
    Fault(category, std::string(op) + " given null");
    return nullptr;
  }
  if (record != nullptr && record->kind != kind) {
    Fault(category, std::string(op) + " given " + Describe(*record));
    return nullptr;
  }
  return record;
}

Value State::NewApplication(const Application* app, int32_t pid) {
  Record record;
  record.kind = RecordKind::kApplication;
  record.generation = generation;
  record.scene = scene;
  record.app = app;
  record.pid = pid;
  return Handle(Add(std::move(record)));
}

// The record keeps the current scene alive but not `string` itself, so `string` must belong to
// that scene or otherwise outlive the record.
Value State::NewString(const StringData* string) {
  Record record;
  record.kind = RecordKind::kString;
  record.generation = generation;
  record.scene = scene;
  record.string = string;
  return Handle(Add(std::move(record)));
}

// --- names ---

std::u16string State::ElementName(const Record& record) {
  // A record without an element is named after its process, such as "app:501".
  return record.element ? record.element->name : FromUTF8("app:" + std::to_string(record.pid));
}

std::string State::Describe(const Record& record) {
  std::string text = record.owned ? "" : "borrowed array entry ";
  switch (record.kind) {
    case RecordKind::kElement:
      return text + "element " + ToUTF8Lossy(ElementName(record));
    case RecordKind::kArray:
      return text + "array " + ToUTF8Lossy(record.answer->path);
    case RecordKind::kString:
      return text + "string " + Quoted(record.string->utf16);
    case RecordKind::kNumber:
      return text + "number " + record.answer->text.utf8;
    case RecordKind::kBoolean:
      return text + "boolean " + (record.answer->boolean ? "true" : "false");
    case RecordKind::kRange:
      return text + "range " + ToUTF8Lossy(record.answer->text.utf16);
    case RecordKind::kApplication:
      return text + "application:" + std::to_string(record.pid);
    case RecordKind::kRunLoop:
      return text + "run loop";
    case RecordKind::kRunLoopSource:
      return text + "run-loop source";
    case RecordKind::kObserver:
      return text + "observer:" + std::to_string(record.pid);
    case RecordKind::kRect:
      return text + "rect";
    case RecordKind::kSnapshot:
      return text + "pasteboard snapshot";
  }
  return text;
}

// Shorter than `Describe`: a string appears without quotes, an array simply as "array", and
// borrowing is mentioned only for the kinds that fall through to `Describe`.
std::u16string State::ParameterName(const Record& record) {
  switch (record.kind) {
    case RecordKind::kElement:
      return ElementName(record);
    case RecordKind::kArray:
      return u"array";
    case RecordKind::kString:
      return record.string->utf16;
    case RecordKind::kNumber:
    case RecordKind::kRange:
      return record.answer->text.utf16;
    case RecordKind::kBoolean:
      return record.answer->boolean ? u"true" : u"false";
    case RecordKind::kApplication:
      return FromUTF8("application:" + std::to_string(record.pid));
    case RecordKind::kRect:
      return record.answer->path;
    case RecordKind::kRunLoop:
    case RecordKind::kRunLoopSource:
    case RecordKind::kObserver:
    case RecordKind::kSnapshot:
      return FromUTF8(Describe(record));
  }
  return std::u16string();
}

bool State::HoldFor(std::unique_lock<StateMutex>& lock, double ms) {
  uint64_t epoch = release_epoch;
  ++blocked;
  const bool released_in_time =
      released.wait_for(lock, std::chrono::duration<double, std::milli>(ms),
                        [&] { return release_epoch != epoch; });
  // Only a read that timed out takes itself off the count. After a release the count is already
  // zeroed, and lowering it again would make it negative. `wait_for` reports the predicate's final
  // value, so a release that coincides with the deadline still counts as a release.
  if (!released_in_time) --blocked;
  return released_in_time;
}

void State::StartCopy(const Application* app) {
  if (app == nullptr || !app->copy) return;
  // Replaces a copy still on its way, so of two started in quick succession only the later one
  // lands.
  pending_copy = PendingCopy{
      std::chrono::steady_clock::now() +
          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
              std::chrono::duration<double, std::milli>(app->copy->latency_ms)),
      &*app->copy};
}

void State::LandCopy() {
  if (!pending_copy || std::chrono::steady_clock::now() < pending_copy->due) return;
  // The reference is to the scene's own action, not to the optional, so it survives the reset
  // below.
  const CopyAction& copy = *pending_copy->copy;
  pending_copy.reset();
  // The whole pasteboard is replaced by one item with one type; nothing of the earlier contents
  // remains.
  pasteboard.items = {PasteboardItem{{"public.utf8-plain-text", copy.text.utf8}}};
  ++pasteboard.change_count;
  // The outer optional says whether to change the front application, the inner one to what: an
  // inner none leaves no application in front.
  if (copy.frontmost) scene->frontmost = *copy.frontmost;
}

void State::StartPaste(const Application* app) {
  if (app == nullptr || !app->paste) return;
  // The pasteboard is not read yet. With a latency of 50 ms, a copy that lands in the meantime
  // supplies the text that is pasted.
  pending_paste = PendingPaste{
      std::chrono::steady_clock::now() +
          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
              std::chrono::duration<double, std::milli>(app->paste->latency_ms)),
      app};
}

namespace {

// The string an answer holds now: a plain string answer's, else none.
const StringData* StringOf(const Answer* answer) {
  return answer != nullptr && answer->form == Form::kString ? &answer->text : nullptr;
}

}  // namespace

void State::WriteInto(const Element* element, const StringData& text) {
  // An earlier write takes precedence over the scene's own attribute, so successive pastes build
  // on each other.
  const auto current = [&](const char* attribute) {
    const Answer* written = scene->Written(element, attribute);
    return StringOf(written != nullptr ? written : element->Find(attribute));
  };
  // Stores a new answer rather than editing the old one, since values already handed out may point
  // into that. An element and attribute pair keeps a single entry in `written`, redirected to the
  // newest answer.
  const auto put = [&](const char* attribute, std::u16string value) {
    auto answer = std::make_unique<Answer>();
    answer->form = Form::kString;
    answer->path = element->name + u"/" + FromUTF8(attribute);
    answer->text = StringData::Of(std::move(value));
    const Answer* kept = answer.get();
    scene->injected.push_back(std::move(answer));
    for (auto& entry : scene->written) {
      if (entry.first.first == element && entry.first.second == attribute) {
        entry.second = kept;
        return;
      }
    }
    scene->written.emplace_back(std::make_pair(element, std::string(attribute)), kept);
  };
  const StringData* value = current("AXValue");
  const StringData* selected = current("AXSelectedText");
  if (value != nullptr) {
    // With AXValue "hello world", "world" selected and "there" pasted, the match is at 6 and the
    // result is "hello there". When the selected text does not occur in the value, AXValue stays
    // as it was.
    std::u16string next = value->utf16;
    const std::u16string cut = selected != nullptr ? selected->utf16 : std::u16string();
    const size_t at = next.find(cut);
    if (at != std::u16string::npos) {
      next.replace(at, cut.size(), text.utf16);
      put("AXValue", std::move(next));
    }
  }
  // Runs even where AXValue was not changed, so the selection reads as empty after any write.
  put("AXSelectedText", std::u16string());
}

void State::LandPaste() {
  if (!pending_paste || std::chrono::steady_clock::now() < pending_paste->due) return;
  const Application* app = pending_paste->app;
  pending_paste.reset();
  State::Position position = TakePosition();
  // The paste uses up a position like other recorded calls, but an answer injected there is
  // discarded without a fault.
  position.injected = nullptr;
  CallRecord line("paste");
  line.Int("pid", app->pid);
  // Only a plain element answer counts as the focus; an absent attribute, an error or a sequence
  // leaves `element` null.
  const Answer* focused = app->root.Find("AXFocusedUIElement");
  const Element* element =
      focused != nullptr && focused->form == Form::kElement ? focused->element.get() : nullptr;
  const StringData* text = nullptr;
  // Only the first item is searched, and a type whose data is merely promised is passed over.
  if (!pasteboard.items.empty()) {
    for (const auto& [type, data] : pasteboard.items.front()) {
      if (type == "public.utf8-plain-text" && data) {
        auto answer = std::make_unique<Answer>();
        answer->text = StringData::Of(FromUTF8(*data));
        text = &answer->text;
        // Ownership goes to the scene so that `text` stays valid: `WriteInto` appends to this list
        // too, which may move the pointers but not the answers they own.
        scene->injected.push_back(std::move(answer));
        break;
      }
    }
  }
  if (element != nullptr) {
    line.Text("element", element->name);
  } else {
    line.Null("element");
  }
  if (text != nullptr) {
    line.Text("text", text->utf16);
  } else {
    line.Null("text");
  }
  // Nothing is written unless both are present, yet the record is still made, with null for
  // whichever is missing, and the front application still changes.
  if (element != nullptr && text != nullptr) WriteInto(element, *text);
  if (app->paste->frontmost) scene->frontmost = *app->paste->frontmost;
  Call(std::move(line), position);
}

// Waits for a change of epoch rather than a flag, so nothing needs resetting and a read held after
// one release waits for the next.
void State::Hold(std::unique_lock<StateMutex>& lock) {
  uint64_t epoch = release_epoch;
  ++blocked;
  released.wait(lock, [&] { return release_epoch != epoch; });
}

}  // namespace simulated
}  // namespace selection
