// The simulated desktop: the platform operations of platform.h, answered from
// a scene loaded as JSON, with the ownership rules of the real platform kept
// and checked.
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

#include "simulated/desktop.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>

#include "platform.h"
#include "simulated/json.h"

namespace selection {
namespace simulated {
namespace {

using platform::AXResult;
using platform::Kind;
using platform::Value;

constexpr AXResult kIllegalArgument = -25201;
constexpr AXResult kCannotComplete = -25204;
constexpr AXResult kAttributeUnsupported = -25205;

// ---------------------------------------------------------------------------
// The scene

// A platform string: its UTF-16 text and, when it has one, its UTF-8 form.
struct StringData {
  std::u16string utf16;
  std::string utf8;
  bool has_utf8 = false;

  static StringData Of(std::u16string text) {
    StringData data;
    data.has_utf8 = json::ToUTF8(text, &data.utf8);
    if (!data.has_utf8) data.utf8.clear();
    data.utf16 = std::move(text);
    return data;
  }
};

struct Element;

enum class Form {
  kString, kNumber, kBoolean, kElement, kArray, kRange,  // values
  kNull, kError, kSequence, kHang,
};

// What a read of one attribute answers; a node of the scene.
struct Answer {
  Form form = Form::kNull;
  std::u16string path;  // its place, e.g. app:501/AXFocusedUIElement/AXChildren[2]
  StringData text;      // kString: the string; kRange: its name
  double number = 0;
  bool boolean = false;
  int32_t code = 0;  // kError
  std::unique_ptr<Element> element;
  // kArray: the entries (null for an absent entry); kSequence: the answers.
  std::vector<std::unique_ptr<Answer>> entries;
  // kError: what $leaves leaves (null for nothing); kHang: $then (never null).
  std::unique_ptr<Answer> next;
  // kSequence: reads counted so far. Guarded by the state mutex.
  mutable size_t reads = 0;
};

struct Element {
  std::u16string name;
  std::string quoted_name;  // name as a JSON string, ready for call records
  std::vector<std::pair<std::string, std::unique_ptr<Answer>>> attributes;  // sorted

  const Answer* Find(std::string_view attribute) const {
    auto it = std::lower_bound(
        attributes.begin(), attributes.end(), attribute,
        [](const auto& entry, std::string_view key) { return entry.first < key; });
    if (it == attributes.end() || it->first != attribute) return nullptr;
    return it->second.get();
  }
};

struct Application {
  int32_t pid = 0;
  std::optional<StringData> executable_name;  // after the last "/"
  std::optional<StringData> bundle_identifier;
  bool running = true;
  bool has_element = true;
  double latency_ms = 0;
  std::optional<std::string> asleep_until;
  std::vector<std::pair<std::string, int32_t>> writes;  // sorted
  Element root;
  mutable bool awake = false;  // guarded by the state mutex

  AXResult WriteResult(std::string_view attribute) const {
    auto it = std::lower_bound(
        writes.begin(), writes.end(), attribute,
        [](const auto& entry, std::string_view key) { return entry.first < key; });
    return (it != writes.end() && it->first == attribute) ? it->second : 0;
  }
};

struct Version {
  long major = 14, minor = 0, patch = 0;
  bool AtLeast(long a, long b, long c) const {
    if (major != a) return major > a;
    if (minor != b) return minor > b;
    return patch >= c;
  }
};

struct Scene {
  Version system;
  std::string system_text = "14.0";
  bool trusted = false;
  int32_t input_monitoring = 2;
  std::optional<int32_t> on_input_monitoring_request;
  std::optional<int32_t> frontmost;
  std::vector<std::unique_ptr<Application>> applications;
  std::unordered_map<int32_t, const Application*> by_pid;
  // Answers injected while this scene is loaded: values made from them point
  // into these nodes, so they live as long as the scene. Guarded by the state
  // mutex.
  std::vector<std::unique_ptr<Answer>> injected;

  const Application* Find(int32_t pid) const {
    auto it = by_pid.find(pid);
    return it == by_pid.end() ? nullptr : it->second;
  }
};

std::string QuoteName(const std::u16string& name) { return json::Quote(name); }

std::u16string AppName(int32_t pid) {
  return json::FromUTF8("app:" + std::to_string(pid));
}

// Builds a Scene from parsed JSON, refusing the first malformed field with a
// SceneError that names it by its path.
class SceneBuilder {
 public:
  std::shared_ptr<Scene> Build(const json::Value& root) {
    if (!root.is_object()) throw SceneError("scene must be an object");
    auto scene = std::make_shared<Scene>();
    for (const auto& [key, value] : root.object) {
      if (key == "system") {
        if (!value.is_string() || !ParseVersion(value.string, &scene->system)) {
          Fail("system", "must be a version \"major.minor[.patch]\"");
        }
        scene->system_text = json::ToUTF8Lossy(value.string);
      } else if (key == "trusted") {
        scene->trusted = Boolean(value, "trusted");
      } else if (key == "inputMonitoring") {
        scene->input_monitoring = Integer(value, "inputMonitoring");
      } else if (key == "onInputMonitoringRequest") {
        scene->on_input_monitoring_request = Integer(value, "onInputMonitoringRequest");
      } else if (key == "frontmost") {
        if (!value.is_null()) {
          if (!IsInteger(value)) Fail("frontmost", "must be an integer or null");
          scene->frontmost = static_cast<int32_t>(value.number);
        }
      } else if (key == "applications") {
        if (!value.is_array()) Fail("applications", "must be an array");
        std::unordered_map<int32_t, size_t> seen;
        for (size_t i = 0; i < value.array.size(); ++i) {
          std::string path = "applications[" + std::to_string(i) + "]";
          auto app = BuildApplication(value.array[i], path);
          auto [it, fresh] = seen.emplace(app->pid, i);
          if (!fresh) {
            Fail(path + ".pid", "repeats applications[" + std::to_string(it->second) + "].pid");
          }
          scene->by_pid.emplace(app->pid, app.get());
          scene->applications.push_back(std::move(app));
        }
      } else {
        std::string quoted;
        json::AppendQuotedUTF8(&quoted, key);
        throw SceneError("scene has an unknown field " + quoted);
      }
    }
    return scene;
  }

  // An answer that replaces the answer of call n (Inject): the forms of an
  // attribute's answer, but for $sequence and $hang, which have no meaning
  // for a single call. An element without an id is named "call:n".
  std::unique_ptr<Answer> BuildInjected(const json::Value& value, size_t n) {
    if (value.is_object() && (value.Find("$sequence") || value.Find("$hang")) &&
        !value.Find("$error")) {
      Fail("answer", "must not be a $sequence or a $hang: it answers one call");
    }
    return BuildAnswer(value, "answer", json::FromUTF8("call:" + std::to_string(n)));
  }

 private:
  [[noreturn]] static void Fail(const std::string& path, const std::string& what) {
    throw SceneError(path + " " + what);
  }

  static bool IsInteger(const json::Value& value) {
    return value.is_number() && std::isfinite(value.number) &&
           std::floor(value.number) == value.number &&
           value.number >= std::numeric_limits<int32_t>::min() &&
           value.number <= std::numeric_limits<int32_t>::max();
  }

  static int32_t Integer(const json::Value& value, const std::string& path) {
    if (!IsInteger(value)) Fail(path, "must be an integer");
    return static_cast<int32_t>(value.number);
  }

  static bool Boolean(const json::Value& value, const std::string& path) {
    if (!value.is_boolean()) Fail(path, "must be a boolean");
    return value.boolean;
  }

  static std::optional<StringData> StringOrNull(const json::Value& value,
                                                const std::string& path) {
    if (value.is_null()) return std::nullopt;
    if (!value.is_string()) Fail(path, "must be a string or null");
    return StringData::Of(value.string);
  }

  // "major.minor[.patch]", each a run of decimal digits.
  static bool ParseVersion(const std::u16string& text, Version* version) {
    long parts[3] = {0, 0, 0};
    int count = 0;
    size_t i = 0;
    while (count < 3) {
      size_t start = i;
      long part = 0;
      while (i < text.size() && text[i] >= u'0' && text[i] <= u'9' && i - start < 9) {
        part = part * 10 + (text[i] - u'0');
        ++i;
      }
      if (i == start || (i < text.size() && text[i] >= u'0' && text[i] <= u'9')) return false;
      parts[count++] = part;
      if (i == text.size()) break;
      if (text[i] != u'.') return false;
      ++i;
    }
    if (i != text.size() || count < 2) return false;
    version->major = parts[0];
    version->minor = parts[1];
    version->patch = parts[2];
    return true;
  }

  std::unique_ptr<Application> BuildApplication(const json::Value& value,
                                                 const std::string& path) {
    if (!value.is_object()) Fail(path, "must be an object");
    auto app = std::make_unique<Application>();
    const json::Value* pid = value.Find("pid");
    if (pid == nullptr) Fail(path + ".pid", "is required");
    app->pid = Integer(*pid, path + ".pid");
    app->root.name = AppName(app->pid);
    app->root.quoted_name = QuoteName(app->root.name);
    for (const auto& [key, field] : value.object) {
      std::string at = path + "." + key;
      if (key == "pid") {
        continue;
      } else if (key == "executable") {
        if (auto executable = StringOrNull(field, at)) {
          const std::u16string& whole = executable->utf16;
          size_t slash = whole.find_last_of(u'/');
          app->executable_name = StringData::Of(
              slash == std::u16string::npos ? whole : whole.substr(slash + 1));
        }
      } else if (key == "bundleIdentifier") {
        app->bundle_identifier = StringOrNull(field, at);
      } else if (key == "running") {
        app->running = Boolean(field, at);
      } else if (key == "element") {
        app->has_element = Boolean(field, at);
      } else if (key == "latencyMs") {
        if (!field.is_number() || !std::isfinite(field.number) || field.number < 0) {
          Fail(at, "must be a non-negative number");
        }
        app->latency_ms = field.number;
      } else if (key == "asleepUntil") {
        if (!field.is_string()) Fail(at, "must be a string");
        app->asleep_until = json::ToUTF8Lossy(field.string);
      } else if (key == "writes") {
        if (!field.is_object()) Fail(at, "must be an object");
        for (const auto& [attribute, code] : field.object) {
          app->writes.emplace_back(attribute, Integer(code, at + "." + attribute));
        }
        std::sort(app->writes.begin(), app->writes.end());
      } else if (key == "attributes") {
        if (!field.is_object()) Fail(at, "must be an object");
        for (const auto& [attribute, answer] : field.object) {
          AddAttribute(&app->root, attribute, answer, at + "." + attribute);
        }
        SortAttributes(&app->root);
      } else {
        std::string quoted;
        json::AppendQuotedUTF8(&quoted, key);
        Fail(path, "has an unknown field " + quoted);
      }
    }
    return app;
  }

  void AddAttribute(Element* element, const std::string& attribute,
                    const json::Value& value, const std::string& path) {
    std::u16string place = element->name + u"/" + json::FromUTF8(attribute);
    element->attributes.emplace_back(attribute, BuildAnswer(value, path, place));
  }

  static void SortAttributes(Element* element) {
    std::sort(element->attributes.begin(), element->attributes.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
  }

  static bool HasDollarKey(const json::Value& value) {
    for (const auto& member : value.object) {
      if (!member.first.empty() && member.first[0] == '$') return true;
    }
    return false;
  }

  // An answer of any form, under an attribute or inside a $sequence / $then.
  std::unique_ptr<Answer> BuildAnswer(const json::Value& value, const std::string& path,
                                      const std::u16string& place) {
    if (!value.is_object() || !HasDollarKey(value)) return BuildPlain(value, path, place);
    auto answer = std::make_unique<Answer>();
    answer->path = place;
    const char* form_key = nullptr;
    const char* extra_key = nullptr;
    if (value.Find("$error")) {
      answer->form = Form::kError, form_key = "$error", extra_key = "$leaves";
    } else if (value.Find("$hang")) {
      answer->form = Form::kHang, form_key = "$hang", extra_key = "$then";
    } else if (value.Find("$sequence")) {
      answer->form = Form::kSequence, form_key = "$sequence";
    } else if (value.Find("$range")) {
      answer->form = Form::kRange, form_key = "$range";
    }
    for (const auto& member : value.object) {
      if ((form_key && member.first == form_key) || (extra_key && member.first == extra_key)) {
        continue;
      }
      Fail(path, "has an unknown key " + member.first);
    }
    const json::Value& field = *value.Find(form_key);
    switch (answer->form) {
      case Form::kError: {
        answer->code = Integer(field, path + ".$error");
        if (const json::Value* leaves = value.Find("$leaves")) {
          answer->next = BuildValueOrNull(*leaves, path + ".$leaves", place + u"$leaves");
        }
        break;
      }
      case Form::kHang: {
        if (!field.is_boolean() || !field.boolean) Fail(path + ".$hang", "must be true");
        const json::Value* then = value.Find("$then");
        answer->next = then ? BuildAnswer(*then, path + ".$then", place + u"$then")
                            : BuildPlain(json::Value(), path + ".$then", place + u"$then");
        break;
      }
      case Form::kSequence: {
        if (!field.is_array() || field.array.empty()) {
          Fail(path + ".$sequence", "must be a non-empty array");
        }
        for (size_t i = 0; i < field.array.size(); ++i) {
          std::string index = "[" + std::to_string(i) + "]";
          answer->entries.push_back(BuildAnswer(field.array[i], path + ".$sequence" + index,
                                                place + u"$sequence" + json::FromUTF8(index)));
        }
        break;
      }
      default:
        SetRange(answer.get(), field, path);
        break;
    }
    return answer;
  }

  static void SetRange(Answer* answer, const json::Value& name, const std::string& path) {
    if (!name.is_string()) Fail(path + ".$range", "must be a string");
    answer->form = Form::kRange;
    answer->text = StringData::Of(name.string);
  }

  // A value that an array entry or $leaves may hold: the plain forms or a
  // $range; null gives no answer node (an absent entry, nothing left).
  std::unique_ptr<Answer> BuildValueOrNull(const json::Value& value, const std::string& path,
                                           const std::u16string& place) {
    if (value.is_null()) return nullptr;
    if (value.is_object() && HasDollarKey(value)) {
      auto answer = BuildAnswer(value, path, place);
      if (answer->form != Form::kRange) {
        Fail(path, "must be a string, number, boolean, element, array, $range or null");
      }
      return answer;
    }
    return BuildPlain(value, path, place);
  }

  // A string, number, boolean, null, array or element (an object without $ keys).
  std::unique_ptr<Answer> BuildPlain(const json::Value& value, const std::string& path,
                                     const std::u16string& place) {
    auto answer = std::make_unique<Answer>();
    answer->path = place;
    switch (value.type) {
      case json::Value::Type::kNull:
        answer->form = Form::kNull;
        break;
      case json::Value::Type::kBoolean:
        answer->form = Form::kBoolean;
        answer->boolean = value.boolean;
        break;
      case json::Value::Type::kNumber:
        answer->form = Form::kNumber;
        answer->number = value.number;
        break;
      case json::Value::Type::kString:
        answer->form = Form::kString;
        answer->text = StringData::Of(value.string);
        break;
      case json::Value::Type::kArray:
        answer->form = Form::kArray;
        for (size_t i = 0; i < value.array.size(); ++i) {
          std::string index = "[" + std::to_string(i) + "]";
          answer->entries.push_back(
              BuildValueOrNull(value.array[i], path + index, place + json::FromUTF8(index)));
        }
        break;
      case json::Value::Type::kObject:
        answer->form = Form::kElement;
        answer->element = BuildElement(value, path, place);
        break;
    }
    return answer;
  }

  std::unique_ptr<Element> BuildElement(const json::Value& value, const std::string& path,
                                        const std::u16string& place) {
    auto element = std::make_unique<Element>();
    element->name = place;
    if (const json::Value* id = value.Find("id")) {
      if (!id->is_string()) Fail(path + ".id", "must be a string");
      element->name = id->string;
    }
    element->quoted_name = QuoteName(element->name);
    for (const auto& [key, answer] : value.object) {
      if (key.compare(0, 2, "AX") == 0) AddAttribute(element.get(), key, answer, path + "." + key);
    }
    SortAttributes(element.get());
    return element;
  }
};

// ---------------------------------------------------------------------------
// Values

enum class RecordKind : uint8_t {
  kElement, kArray, kString, kNumber, kBoolean, kRange, kApplication,
};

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
  std::vector<uint64_t> entries;      // arrays: entry ids, 0 for an absent entry
};

Value Handle(uint64_t id) {
  return reinterpret_cast<Value>(static_cast<uintptr_t>(id << 3));
}

// 0 for a handle that no id encodes.
uint64_t IdOf(Value value) {
  auto bits = reinterpret_cast<uintptr_t>(value);
  return (bits & 7) ? 0 : static_cast<uint64_t>(bits >> 3);
}

std::string HandleText(Value value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%p", value);
  return buffer;
}

// Where the answers of values handed out by a read come from.
struct Origin {
  std::shared_ptr<Scene> scene;
  const Application* app = nullptr;
  int32_t pid = 0;
  uint32_t generation = 0;
};

// ---------------------------------------------------------------------------
// The state

// The state mutex. Every critical section is short (a lookup, a record, a
// line of log), so under contention a waiter tries for a while before it
// sleeps: handing the lock over through the kernel would cost far more than
// the work it guards.
class StateMutex {
 public:
  void lock() {
    for (int i = 0; i < 256; ++i) {
      if (mu_.try_lock()) return;
      if (i >= 64) std::this_thread::yield();
    }
    mu_.lock();
  }
  bool try_lock() { return mu_.try_lock(); }
  void unlock() { mu_.unlock(); }

 private:
  std::mutex mu_;
};

class Desktop {
 public:
  static Desktop& Get() {
    static Desktop* desktop = new Desktop();  // never destroyed: reads may outlive main
    return *desktop;
  }

  StateMutex mu;
  std::condition_variable_any released;  // a $hang read waits on it
  std::shared_ptr<Scene> scene = std::make_shared<Scene>();
  uint32_t generation = 1;
  int32_t input_monitoring = 2;
  std::unordered_map<uint64_t, Record> values;
  uint64_t next_id = 1;
  int64_t live = 0;
  std::vector<std::string> calls;
  std::vector<std::string> faults;
  int blocked = 0;
  uint64_t release_epoch = 0;
  // Inject: answers waiting for their call, by position; the position the
  // next recorded call takes.
  std::unordered_map<size_t, const Answer*> injections;
  size_t next_call = 0;

  void Install(std::shared_ptr<Scene> next) {
    std::lock_guard<StateMutex> lock(mu);
    scene = std::move(next);
    ++generation;
    input_monitoring = scene->input_monitoring;
    calls.clear();
    faults.clear();
    RestartCount();
    live = 0;
    // Reads held by the replaced desktop go on, answering from it.
    blocked = 0;
    ++release_epoch;
    released.notify_all();
  }

  void Fault(const std::string& category, const std::string& detail) {
    faults.push_back(category + ": " + detail);
  }

  void Call(std::string line) { calls.push_back(std::move(line)); }

  // --- injected answers ---

  void RestartCount() {
    injections.clear();
    next_call = 0;
  }

  // A call that writes a record takes its position here, once, when it
  // chooses its answer; it gets the answer injected for that position, if any.
  struct Position {
    size_t index = 0;
    const Answer* injected = nullptr;
  };
  Position TakePosition() {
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

  static const char* FormName(const Answer& answer) {
    switch (answer.form) {
      case Form::kString: return "a string";
      case Form::kNumber: return "a number";
      case Form::kBoolean: return "a boolean";
      case Form::kElement: return "an element";
      case Form::kArray: return "an array";
      case Form::kRange: return "a $range";
      case Form::kNull: return "null";
      case Form::kError: return answer.next ? "an $error with $leaves" : "an $error";
      case Form::kSequence: return "a $sequence";
      case Form::kHang: return "a $hang";
    }
    return "an answer";
  }

  // An injected answer that the operation cannot give: the scene's answer
  // stands, and the misuse is a fault.
  void CannotGive(const Position& position, const char* op) {
    Fault("injected answer the operation cannot give",
          "call " + std::to_string(position.index) + " (" + op + ") given " +
              FormName(*position.injected));
  }

  static bool IsInt32(const Answer& answer) {
    return answer.form == Form::kNumber && std::floor(answer.number) == answer.number &&
           answer.number >= std::numeric_limits<int32_t>::min() &&
           answer.number <= std::numeric_limits<int32_t>::max();
  }

  // A plain result code: {"$error": code} without $leaves.
  static bool IsCode(const Answer& answer) {
    return answer.form == Form::kError && answer.next == nullptr;
  }

  // --- values ---

  uint64_t Add(Record record) {
    uint64_t id = next_id++;
    if (record.owned && record.generation == generation) ++live;
    values.emplace(id, std::move(record));
    return id;
  }

  // Makes the value a read of `answer` leaves; array entries are made with
  // their array, borrowed from it.
  uint64_t Make(const Answer* answer, const Origin& origin, bool owned) {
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
      case Form::kElement:
        record.kind = RecordKind::kElement;
        record.element = answer->element.get();
        break;
      case Form::kArray: {
        record.kind = RecordKind::kArray;
        record.entries.reserve(answer->entries.size());
        for (const auto& entry : answer->entries) {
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

  // Erases a record and, for an array, the entries borrowed from it.
  void Erase(std::unordered_map<uint64_t, Record>::iterator it) {
    std::vector<uint64_t> entries = std::move(it->second.entries);
    values.erase(it);
    for (uint64_t entry : entries) {
      if (entry == 0) continue;
      auto found = values.find(entry);
      if (found != values.end()) Erase(found);
    }
  }

  enum class Lookup { kNull, kLive, kReleased, kUnknown };

  Record* Find(Value value, Lookup* how) {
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

  // The record of a value given to `op`, or null: for null (no fault, `how`
  // tells) and for a released or unknown value (a fault).
  Record* Use(Value value, const char* op, Lookup* how) {
    Record* record = Find(value, how);
    if (*how == Lookup::kReleased) {
      Fault("use of a released value", std::string(op) + " given value #" +
                                           std::to_string(IdOf(value)));
    } else if (*how == Lookup::kUnknown) {
      Fault("use of a value never handed out", std::string(op) + " given " + HandleText(value));
    }
    return record;
  }

  // The record of a value given to `op` that must be of `kind`, or null after
  // a fault of `category` for null or another kind.
  Record* Expect(Value value, const char* op, RecordKind kind, const char* category) {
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

  static std::string ElementName(const Record& record) {
    return record.element ? json::ToUTF8Lossy(record.element->name)
                          : "app:" + std::to_string(record.pid);
  }

  static void AppendElementName(std::string* out, const Record& record) {
    if (record.element) {
      out->append(record.element->quoted_name);
    } else {
      out->append("\"app:" + std::to_string(record.pid) + "\"");
    }
  }

  static std::string Describe(const Record& record) {
    std::string text = record.owned ? "" : "borrowed array entry ";
    switch (record.kind) {
      case RecordKind::kElement:
        return text + "element " + ElementName(record);
      case RecordKind::kArray:
        return text + "array " + json::ToUTF8Lossy(record.answer->path);
      case RecordKind::kString:
        return text + "string " + json::Quote(record.string->utf16);
      case RecordKind::kNumber:
        return text + "number " + json::NumberText(record.answer->number);
      case RecordKind::kBoolean:
        return text + "boolean " + (record.answer->boolean ? "true" : "false");
      case RecordKind::kRange:
        return text + "range " + json::ToUTF8Lossy(record.answer->text.utf16);
      case RecordKind::kApplication:
        return text + "application:" + std::to_string(record.pid);
    }
    return text;
  }

  // The name a call record gives a parameter value, as JSON.
  static std::string ParameterName(const Record& record) {
    switch (record.kind) {
      case RecordKind::kElement: {
        std::string out;
        AppendElementName(&out, record);
        return out;
      }
      case RecordKind::kArray:
        return "\"array\"";
      case RecordKind::kString:
        return json::Quote(record.string->utf16);
      case RecordKind::kNumber:
        return "\"" + json::NumberText(record.answer->number) + "\"";
      case RecordKind::kBoolean:
        return record.answer->boolean ? "\"true\"" : "\"false\"";
      case RecordKind::kRange:
        return json::Quote(record.answer->text.utf16);
      case RecordKind::kApplication:
        return "\"application:" + std::to_string(record.pid) + "\"";
    }
    return "null";
  }

  Value NewApplication(const Application* app, int32_t pid) {
    Record record;
    record.kind = RecordKind::kApplication;
    record.generation = generation;
    record.scene = scene;
    record.app = app;
    record.pid = pid;
    return Handle(Add(std::move(record)));
  }

  Value NewString(const StringData* string) {
    Record record;
    record.kind = RecordKind::kString;
    record.generation = generation;
    record.scene = scene;
    record.string = string;
    return Handle(Add(std::move(record)));
  }

  // Holds a read until Unblock (or a Load / Reset), which also takes it off
  // the blocked count. Releases the lock while waiting.
  void Hold(std::unique_lock<StateMutex>& lock) {
    uint64_t epoch = release_epoch;
    ++blocked;
    released.wait(lock, [&] { return release_epoch != epoch; });
  }

  AXResult Read(const char* op, bool parameterized, Value element, const char* attribute,
                Value parameter, Value* out);
};

// A call record under construction: {"op":...,"key":value,...}.
class Line {
 public:
  explicit Line(const char* op) {
    text_.reserve(128);
    text_.append("{\"op\":\"").append(op).push_back('"');
  }
  Line& Key(const char* key) {
    text_.append(",\"").append(key).append("\":");
    return *this;
  }
  Line& Raw(const std::string& json) {
    text_.append(json);
    return *this;
  }
  Line& Int(int64_t number) {
    text_.append(std::to_string(number));
    return *this;
  }
  Line& Bool(bool value) {
    text_.append(value ? "true" : "false");
    return *this;
  }
  Line& Null() {
    text_.append("null");
    return *this;
  }
  Line& Text(const char* utf8) {
    if (utf8 == nullptr) return Null();
    json::AppendQuotedUTF8(&text_, utf8);
    return *this;
  }
  Line& ElementOf(const Record* record) {
    if (record == nullptr) return Null();
    Desktop::AppendElementName(&text_, *record);
    return *this;
  }
  std::string Done() {
    text_.push_back('}');
    return std::move(text_);
  }

 private:
  std::string text_;
};

AXResult Desktop::Read(const char* op, bool parameterized, Value element,
                       const char* attribute, Value parameter, Value* out) {
  const char* record_op = parameterized ? "AXUIElementCopyParameterizedAttributeValue"
                                        : "AXUIElementCopyAttributeValue";
  std::unique_lock<StateMutex> lock(mu);
  const uint32_t started_in = generation;
  Record* target = Expect(element, op, RecordKind::kElement, "element call on a non-element");
  Line line(record_op);
  line.Key("element").ElementOf(target).Key("attribute").Text(attribute);

  Lookup how = Lookup::kNull;
  Record* param = parameterized ? Use(parameter, op, &how) : nullptr;
  if (parameterized) {
    line.Key("parameter").Raw(param ? ParameterName(*param) : "null");
  }
  // The read's position among the recorded calls, taken once it chooses its
  // answer (or when it ends early, on a misuse).
  std::optional<Position> position;
  const auto finish = [&](AXResult result) {
    if (generation == started_in) {
      if (!position) {  // a misuse: no answer is chosen, none injected
        position = TakePosition();
        position->injected = nullptr;
      }
      line.Key("result").Int(result);
      if (position->injected) line.Key("injected").Bool(true);
      Call(line.Done());
    }
    return result;
  };
  const auto where = [&] {
    return std::string(op) + " on " + (target ? ElementName(*target) : "null") + " " +
           (attribute ? attribute : "null");
  };

  if (target == nullptr) return finish(kIllegalArgument);
  if (attribute == nullptr) {
    Fault("null parameter", std::string(op) + " given a null attribute");
    return finish(kIllegalArgument);
  }
  if (out == nullptr) {
    Fault("null parameter", where() + " given no out-value");
    return finish(kIllegalArgument);
  }
  if (*out != nullptr) {
    Fault("out-value not null on entry", where());
    return finish(kIllegalArgument);
  }
  if (parameterized && param == nullptr) {
    if (how == Lookup::kNull) Fault("null parameter", where() + " given a null parameter");
    return finish(kIllegalArgument);
  }

  // The target may be released by another thread once the lock is let go:
  // keep what the read needs.
  Origin origin{target->scene, target->app, target->pid, target->generation};
  const Element* node = target->element;
  const bool application_element = target->application_element;
  const Application* app = origin.app;

  if (app != nullptr && app->latency_ms > 0) {
    lock.unlock();
    std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(app->latency_ms));
    lock.lock();
  }
  // The one place where a read's answer is chosen: the answer injected for
  // this call, in place of whatever the scene would answer (an unlisted pid,
  // an application asleep and an absent attribute included), else the
  // scene's. A read of a value from a scene since replaced answers from that
  // scene, never with an answer injected into the current one.
  const Answer* answer = nullptr;
  if (generation == started_in) {
    position = TakePosition();
    if (origin.scene == scene) answer = position->injected;
    position->injected = answer;
  }
  if (answer == nullptr) {
    if (app == nullptr) return finish(kCannotComplete);  // an unlisted pid
    if (application_element && app->asleep_until && !app->awake &&
        (std::strcmp(attribute, "AXFocusedUIElement") == 0 ||
         std::strcmp(attribute, "AXFocusedWindow") == 0)) {
      return finish(kCannotComplete);
    }
    answer = node->Find(attribute);
    if (answer == nullptr) return finish(kAttributeUnsupported);
  }

  AXResult result = platform::kAXSuccess;
  const Answer* leaves = nullptr;
  for (;;) {
    if (answer->form == Form::kSequence) {
      size_t last = answer->entries.size() - 1;
      size_t index = std::min(answer->reads, last);
      if (answer->reads <= last) ++answer->reads;
      answer = answer->entries[index].get();
    } else if (answer->form == Form::kHang) {
      Hold(lock);
      answer = answer->next.get();
    } else if (answer->form == Form::kError) {
      result = answer->code;
      leaves = answer->next.get();
      break;
    } else {
      leaves = answer;
      break;
    }
  }
  if (leaves != nullptr && leaves->form != Form::kNull) {
    *out = Handle(Make(leaves, origin, true));
  }
  return finish(result);
}

std::string LoadForTable(const std::string& scene_json) {
  try {
    Load(scene_json);
    return std::string();
  } catch (const SceneError& error) {
    return error.what();
  }
}

std::string InjectForTable(size_t n, const std::string& answer_json) {
  try {
    Inject(n, answer_json);
    return std::string();
  } catch (const SceneError& error) {
    return error.what();
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Control

void Load(const std::string& sceneJson) {
  json::Value root = json::Parse(sceneJson);
  std::shared_ptr<Scene> scene = SceneBuilder().Build(root);
  Desktop::Get().Install(std::move(scene));
}

void Reset() { Desktop::Get().Install(std::make_shared<Scene>()); }

std::vector<std::string> Calls() {
  Desktop& d = Desktop::Get();
  std::lock_guard<StateMutex> lock(d.mu);
  return d.calls;
}

void ClearCalls() {
  Desktop& d = Desktop::Get();
  std::lock_guard<StateMutex> lock(d.mu);
  d.calls.clear();
  d.RestartCount();
}

void Inject(size_t n, const std::string& answerJson) {
  json::Value value;
  try {
    value = json::Parse(answerJson);
  } catch (const SceneError& error) {
    // Parse names the whole text "scene"; here it is the answer.
    std::string what = error.what();
    const std::string scene = "scene ";
    if (what.compare(0, scene.size(), scene) == 0) what = "answer " + what.substr(scene.size());
    throw SceneError(what);
  }
  std::unique_ptr<Answer> answer = SceneBuilder().BuildInjected(value, n);
  Desktop& d = Desktop::Get();
  std::lock_guard<StateMutex> lock(d.mu);
  if (n < d.next_call) {
    throw SceneError("n must not be a call already made (" + std::to_string(d.next_call) +
                     " made so far)");
  }
  d.injections[n] = answer.get();
  d.scene->injected.push_back(std::move(answer));
}

int64_t LiveValues() {
  Desktop& d = Desktop::Get();
  std::lock_guard<StateMutex> lock(d.mu);
  return d.live;
}

std::vector<std::string> Faults() {
  Desktop& d = Desktop::Get();
  std::lock_guard<StateMutex> lock(d.mu);
  return d.faults;
}

int Blocked() {
  Desktop& d = Desktop::Get();
  std::lock_guard<StateMutex> lock(d.mu);
  return d.blocked;
}

void Unblock() {
  Desktop& d = Desktop::Get();
  std::lock_guard<StateMutex> lock(d.mu);
  d.blocked = 0;
  ++d.release_epoch;
  d.released.notify_all();
}

}  // namespace simulated

// ---------------------------------------------------------------------------
// The platform operations

namespace platform {

namespace json = simulated::json;
using simulated::Desktop;
using simulated::Line;
using simulated::Record;
using simulated::RecordKind;
using simulated::StateMutex;
using Form = simulated::Form;

void Release(Value value) {
  Desktop& d = Desktop::Get();
  std::lock_guard<StateMutex> lock(d.mu);
  if (value == nullptr) {
    d.Fault("release of null", "Release given null");
    return;
  }
  uint64_t id = simulated::IdOf(value);
  if (id == 0 || id >= d.next_id) {
    d.Fault("release of a value never handed out", "Release given " + simulated::HandleText(value));
    return;
  }
  auto it = d.values.find(id);
  if (it == d.values.end()) {
    d.Fault("double release", "Release given value #" + std::to_string(id));
    return;
  }
  if (!it->second.owned) {
    d.Fault("release of a value never handed out",
            "Release given " + Desktop::Describe(it->second));
    return;
  }
  if (it->second.generation == d.generation) --d.live;
  d.Erase(it);
}

Kind KindOf(Value value) {
  Desktop& d = Desktop::Get();
  std::lock_guard<StateMutex> lock(d.mu);
  Desktop::Lookup how;
  Record* record = d.Use(value, "KindOf", &how);
  if (how == Desktop::Lookup::kNull) d.Fault("null parameter", "KindOf given null");
  if (record == nullptr) return Kind::kOther;
  switch (record->kind) {
    case RecordKind::kElement: return Kind::kElement;
    case RecordKind::kArray: return Kind::kArray;
    case RecordKind::kString: return Kind::kString;
    default: return Kind::kOther;
  }
}

Value CopyFrontmostApplication() {
  Desktop& d = Desktop::Get();
  std::lock_guard<StateMutex> lock(d.mu);
  Line line("frontmostApplication");
  Desktop::Position position = d.TakePosition();
  std::optional<int32_t> front = d.scene->frontmost;
  if (const simulated::Answer* injected = position.injected) {
    if (injected->form == Form::kNull) {
      front.reset();
    } else if (Desktop::IsInt32(*injected)) {
      front = static_cast<int32_t>(injected->number);
    } else {
      d.CannotGive(position, "frontmostApplication");
      position.injected = nullptr;
    }
  }
  Value result = nullptr;
  if (front) {
    result = d.NewApplication(d.scene->Find(*front), *front);
    line.Key("pid").Int(*front);
  } else {
    line.Key("pid").Null();
  }
  if (position.injected) line.Key("injected").Bool(true);
  d.Call(line.Done());
  return result;
}

int32_t ProcessIdentifier(Value application) {
  Desktop& d = Desktop::Get();
  std::lock_guard<StateMutex> lock(d.mu);
  Record* record = d.Expect(application, "ProcessIdentifier", RecordKind::kApplication,
                            "application call on a non-application");
  return record ? record->pid : 0;
}

Value CopyRunningApplication(int32_t pid) {
  Desktop& d = Desktop::Get();
  std::lock_guard<StateMutex> lock(d.mu);
  Desktop::Position position = d.TakePosition();
  const simulated::Application* app = d.scene->Find(pid);
  bool found = app && app->running;
  int32_t found_pid = pid;
  if (const simulated::Answer* injected = position.injected) {
    if (injected->form == Form::kNull) {
      found = false;
    } else if (Desktop::IsInt32(*injected)) {
      // The lookup finds the application of that pid (listed or not), even
      // one that is not running.
      found = true;
      found_pid = static_cast<int32_t>(injected->number);
      app = d.scene->Find(found_pid);
    } else {
      d.CannotGive(position, "runningApplicationWithProcessIdentifier");
      position.injected = nullptr;
    }
  }
  Value result = found ? d.NewApplication(app, found_pid) : nullptr;
  Line line("runningApplicationWithProcessIdentifier");
  line.Key("pid").Int(pid).Key("found").Bool(result != nullptr);
  if (position.injected) line.Key("injected").Bool(true);
  d.Call(line.Done());
  return result;
}

namespace {

// CopyExecutableFileName and CopyBundleIdentifier: a string of the
// application's, or null.
template <typename Field>
Value CopyApplicationString(const char* op, const char* record_op, Value application,
                            Field field) {
  Desktop& d = Desktop::Get();
  std::lock_guard<StateMutex> lock(d.mu);
  Record* record = d.Expect(application, op, RecordKind::kApplication,
                            "application call on a non-application");
  Desktop::Position position = d.TakePosition();
  Line line(record_op);
  line.Key("pid");
  Value result = nullptr;
  if (record == nullptr) {
    line.Null();
    position.injected = nullptr;  // a misuse: no answer is chosen
  } else {
    line.Int(record->pid);
    const simulated::Answer* injected = position.injected;
    if (injected && injected->form != Form::kString && injected->form != Form::kNull) {
      d.CannotGive(position, record_op);
      injected = position.injected = nullptr;
    } else if (injected && record->scene != d.scene) {
      injected = position.injected = nullptr;  // a value of a replaced scene answers from it
    }
    if (injected) {
      if (injected->form == Form::kString) result = d.NewString(&injected->text);
    } else if (record->app) {
      const auto& string = field(*record->app);
      if (string) result = d.NewString(&*string);
    }
  }
  if (position.injected) line.Key("injected").Bool(true);
  d.Call(line.Done());
  return result;
}

}  // namespace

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

size_t UTF8Length(Value string) {
  Desktop& d = Desktop::Get();
  std::lock_guard<StateMutex> lock(d.mu);
  if (string == nullptr) return 0;
  Record* record = d.Expect(string, "UTF8Length", RecordKind::kString,
                            "string call on a non-string");
  if (record == nullptr || !record->string->has_utf8) return 0;
  return record->string->utf8.size();
}

void CopyUTF8(Value string, char* out, size_t length) {
  Desktop& d = Desktop::Get();
  std::lock_guard<StateMutex> lock(d.mu);
  Record* record =
      d.Expect(string, "CopyUTF8", RecordKind::kString, "string call on a non-string");
  if (record == nullptr) return;
  if (out == nullptr && length > 0) {
    d.Fault("null parameter", "CopyUTF8 given a null buffer");
    return;
  }
  if (!record->string->has_utf8) return;
  std::memcpy(out, record->string->utf8.data(), std::min(length, record->string->utf8.size()));
}

bool IsProcessTrusted(bool prompt) {
  Desktop& d = Desktop::Get();
  std::lock_guard<StateMutex> lock(d.mu);
  Desktop::Position position = d.TakePosition();
  bool trusted = d.scene->trusted;
  if (const simulated::Answer* injected = position.injected) {
    if (injected->form == Form::kBoolean) {
      trusted = injected->boolean;
    } else {
      d.CannotGive(position, "AXIsProcessTrustedWithOptions");
      position.injected = nullptr;
    }
  }
  Line line("AXIsProcessTrustedWithOptions");
  line.Key("prompt").Bool(prompt).Key("trusted").Bool(trusted);
  if (position.injected) line.Key("injected").Bool(true);
  d.Call(line.Done());
  return trusted;
}

Value CreateApplicationElement(int32_t pid) {
  Desktop& d = Desktop::Get();
  std::lock_guard<StateMutex> lock(d.mu);
  Desktop::Position position = d.TakePosition();
  const simulated::Application* app = d.scene->Find(pid);
  bool none = app != nullptr && !app->has_element;
  if (const simulated::Answer* injected = position.injected) {
    if (injected->form == Form::kNull) {
      none = true;
    } else {
      d.CannotGive(position, "AXUIElementCreateApplication");
      position.injected = nullptr;
    }
  }
  Value result = nullptr;
  Line line("AXUIElementCreateApplication");
  line.Key("pid").Int(pid).Key("element");
  if (none) {
    line.Null();
  } else {
    Record record;
    record.kind = RecordKind::kElement;
    record.application_element = true;
    record.generation = d.generation;
    record.scene = d.scene;
    record.app = app;
    record.element = app ? &app->root : nullptr;
    record.pid = pid;
    line.ElementOf(&record);
    result = simulated::Handle(d.Add(std::move(record)));
  }
  if (position.injected) line.Key("injected").Bool(true);
  d.Call(line.Done());
  return result;
}

AXResult SetAttributeValueTrue(Value element, const char* attribute) {
  Desktop& d = Desktop::Get();
  std::lock_guard<StateMutex> lock(d.mu);
  Record* target = d.Expect(element, "SetAttributeValueTrue", RecordKind::kElement,
                            "element call on a non-element");
  Desktop::Position position = d.TakePosition();
  Line line("AXUIElementSetAttributeValue");
  line.Key("element").ElementOf(target).Key("attribute").Text(attribute).Key("value").Bool(true);
  AXResult result = kAXSuccess;
  if (target == nullptr) {
    result = simulated::kIllegalArgument;
    position.injected = nullptr;  // a misuse: no answer is chosen
  } else if (attribute == nullptr) {
    d.Fault("null parameter", "SetAttributeValueTrue given a null attribute");
    result = simulated::kIllegalArgument;
    position.injected = nullptr;
  } else {
    const simulated::Application* app = target->application_element ? target->app : nullptr;
    if (target->application_element) {
      result = app == nullptr ? simulated::kCannotComplete : app->WriteResult(attribute);
    }
    if (const simulated::Answer* injected = position.injected) {
      if (!Desktop::IsCode(*injected)) {
        d.CannotGive(position, "AXUIElementSetAttributeValue");
        position.injected = nullptr;
      } else if (target->scene != d.scene) {
        position.injected = nullptr;  // a value of a replaced scene answers from it
      } else {
        result = injected->code;
      }
    }
    // The write that the caller sees succeed wakes the application.
    if (result == kAXSuccess && app && app->asleep_until && *app->asleep_until == attribute) {
      app->awake = true;
    }
  }
  line.Key("result").Int(result);
  if (position.injected) line.Key("injected").Bool(true);
  d.Call(line.Done());
  return result;
}

AXResult CopyAttributeValue(Value element, const char* attribute, Value* out) {
  return Desktop::Get().Read("CopyAttributeValue", false, element, attribute, nullptr, out);
}

AXResult CopyParameterizedAttributeValue(Value element, const char* attribute,
                                         Value parameter, Value* out) {
  return Desktop::Get().Read("CopyParameterizedAttributeValue", true, element, attribute,
                             parameter, out);
}

long ArrayCount(Value array) {
  Desktop& d = Desktop::Get();
  std::lock_guard<StateMutex> lock(d.mu);
  Record* record =
      d.Expect(array, "ArrayCount", RecordKind::kArray, "array call on a non-array");
  return record ? static_cast<long>(record->entries.size()) : 0;
}

Value ArrayValueAtIndex(Value array, long index) {
  Desktop& d = Desktop::Get();
  std::lock_guard<StateMutex> lock(d.mu);
  Record* record =
      d.Expect(array, "ArrayValueAtIndex", RecordKind::kArray, "array call on a non-array");
  if (record == nullptr) return nullptr;
  if (index < 0 || static_cast<size_t>(index) >= record->entries.size()) {
    d.Fault("array index out of range", "ArrayValueAtIndex given index " +
                                            std::to_string(index) + " of " +
                                            std::to_string(record->entries.size()));
    return nullptr;
  }
  uint64_t entry = record->entries[static_cast<size_t>(index)];
  return entry ? simulated::Handle(entry) : nullptr;
}

bool EqualsString(Value value, const char* text) {
  Desktop& d = Desktop::Get();
  std::lock_guard<StateMutex> lock(d.mu);
  Desktop::Lookup how;
  Record* record = d.Use(value, "EqualsString", &how);
  if (how == Desktop::Lookup::kNull) d.Fault("null parameter", "EqualsString given null");
  if (text == nullptr) {
    d.Fault("null parameter", "EqualsString given null text");
    return false;
  }
  if (record == nullptr || record->kind != RecordKind::kString) return false;
  const simulated::StringData& string = *record->string;
  // UTF-8 and UTF-16 map one to one, so comparing the UTF-8 forms is comparing
  // the strings; one without a UTF-8 form equals no text.
  return string.has_utf8 && string.utf8 == std::string_view(text);
}

bool SystemVersionAtLeast(int major, int minor, int patch) {
  Desktop& d = Desktop::Get();
  std::lock_guard<StateMutex> lock(d.mu);
  return d.scene->system.AtLeast(major, minor, patch);
}

namespace {

void CheckHIDSystem(Desktop& d, const char* op) {
  if (!d.scene->system.AtLeast(10, 15, 0)) {
    d.Fault("HID call on a system older than 10.15", std::string(op) + " on " + d.scene->system_text);
  }
}

}  // namespace

int32_t HIDCheckAccess(uint32_t requestType) {
  Desktop& d = Desktop::Get();
  std::lock_guard<StateMutex> lock(d.mu);
  CheckHIDSystem(d, "IOHIDCheckAccess");
  Desktop::Position position = d.TakePosition();
  int32_t result = d.input_monitoring;
  if (const simulated::Answer* injected = position.injected) {
    if (Desktop::IsInt32(*injected)) {
      result = static_cast<int32_t>(injected->number);
    } else {
      d.CannotGive(position, "IOHIDCheckAccess");
      position.injected = nullptr;
    }
  }
  Line line("IOHIDCheckAccess");
  line.Key("type").Int(requestType).Key("result").Int(result);
  if (position.injected) line.Key("injected").Bool(true);
  d.Call(line.Done());
  return result;
}

bool HIDRequestAccess(uint32_t requestType) {
  Desktop& d = Desktop::Get();
  std::lock_guard<StateMutex> lock(d.mu);
  CheckHIDSystem(d, "IOHIDRequestAccess");
  Desktop::Position position = d.TakePosition();
  if (d.scene->on_input_monitoring_request) d.input_monitoring = *d.scene->on_input_monitoring_request;
  bool result = d.input_monitoring == 0;
  if (const simulated::Answer* injected = position.injected) {
    if (injected->form == Form::kBoolean) {
      result = injected->boolean;  // what the user answers later checks still tell
    } else {
      d.CannotGive(position, "IOHIDRequestAccess");
      position.injected = nullptr;
    }
  }
  Line line("IOHIDRequestAccess");
  line.Key("type").Int(requestType).Key("result").Bool(result);
  if (position.injected) line.Key("injected").Bool(true);
  d.Call(line.Done());
  return result;
}

void OpenURL(const std::string& url) {
  Desktop& d = Desktop::Get();
  std::lock_guard<StateMutex> lock(d.mu);
  Desktop::Position position = d.TakePosition();
  if (position.injected) d.CannotGive(position, "openURL");  // it answers nothing
  std::string quoted;
  json::AppendQuotedUTF8(&quoted, url);
  d.Call(Line("openURL").Key("url").Raw(quoted).Done());
}

}  // namespace platform
}  // namespace selection

extern "C" const selection::simulated::ControlTable* frontmost_selection_simulated_control() {
  using namespace selection::simulated;
  static const ControlTable table = {
      &LoadForTable, &Reset, &Calls, &ClearCalls, &LiveValues, &Faults, &Blocked, &Unblock,
      &InjectForTable,
  };
  return &table;
}
