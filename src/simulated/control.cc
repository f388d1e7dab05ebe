// The control module of the simulated desktop: loads scenes into, and reads
// records back from, the module that holds the desktop (found among the
// loaded modules, so that both share one state). Scenes are read straight
// from script values and call records handed back as script objects.

// Own enumerable keys in one call (napi_get_all_property_names) came with
// Node-API 6, which every Node this package supports has.
#undef NAPI_VERSION
#define NAPI_VERSION 6
#include <napi.h>

#include "loaded_module.h"

#include <cmath>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "simulated/desktop.h"

#ifndef SIMULATED_MODULE_FILE
#define SIMULATED_MODULE_FILE "selection.node"
#endif

namespace selection {
namespace simulated {
namespace {

const ControlTable* table = nullptr;

const ControlTable& Table(Napi::Env env) {
  if (table == nullptr) throw Napi::Error::New(env, "the simulated desktop is not attached");
  return *table;
}

void Check(napi_env env, napi_status status) {
  if (status != napi_ok) throw Napi::Error::New(env);
}

// The desktop reads no scene nested deeper than this.
constexpr int kMaxNesting = 512;

// Reads a script value into a SceneValue, as plain data: objects by their own
// enumerable string keys in order, arrays by index (a hole or undefined entry
// is null), an undefined member as absent. Refuses, naming the value by its
// path, what has no plain-data form: a number that is not finite, a bigint, a
// function, a symbol, and nesting deeper than kMaxNesting (a cycle included).
class SceneReader {
 public:
  // `root` names the whole value in messages ("" for "scene", or "answer").
  SceneReader(napi_env env, std::string root) : env_(env), root_(std::move(root)) {}

  SceneValue Read(napi_value value) {
    SceneValue out;
    ReadInto(value, TypeOf(value), &out, 0);
    return out;
  }

 private:
  // One step of the path from the root to the value being read.
  struct Step {
    const std::string* key;  // null for an array entry
    uint32_t index;
  };

  [[noreturn]] void Refuse(const std::string& what) {
    std::string path = root_;
    for (const Step& step : steps_) {
      if (step.key) {
        path = path.empty() ? *step.key : path + "." + *step.key;
      } else {
        path = (path.empty() ? "scene" : path) + "[" + std::to_string(step.index) + "]";
      }
    }
    throw Napi::TypeError::New(env_, (path.empty() ? "scene" : path) + " " + what);
  }

  napi_valuetype TypeOf(napi_value value) {
    napi_valuetype type;
    Check(env_, napi_typeof(env_, value, &type));
    return type;
  }

  void ReadInto(napi_value value, napi_valuetype type, SceneValue* out, int depth) {
    switch (type) {
      case napi_undefined:
      case napi_null:
        return;  // null
      case napi_boolean:
        out->type = SceneValue::Type::kBoolean;
        Check(env_, napi_get_value_bool(env_, value, &out->boolean));
        return;
      case napi_number:
        ReadNumber(value, out);
        return;
      case napi_string:
        out->type = SceneValue::Type::kString;
        ReadString(value, &out->string);
        return;
      case napi_object:
        if (depth > kMaxNesting) Refuse("is nested deeper than " + std::to_string(kMaxNesting));
        ReadObject(value, out, depth);
        return;
      default:  // bigint, function, symbol, external
        Refuse("must be a JSON value");
    }
  }

  void ReadNumber(napi_value value, SceneValue* out) {
    out->type = SceneValue::Type::kNumber;
    Check(env_, napi_get_value_double(env_, value, &out->number));
    const double number = out->number;
    if (!std::isfinite(number)) Refuse("must be a finite number");
    // Its name as a script writes it: the digits of a safe integer, else
    // what String(number) gives.
    if (std::floor(number) == number && std::fabs(number) <= 9007199254740991.0) {
      const std::string digits = std::to_string(static_cast<int64_t>(number));
      out->string.assign(digits.begin(), digits.end());
    } else {
      napi_value text;
      Check(env_, napi_coerce_to_string(env_, value, &text));
      ReadString(text, &out->string);
    }
  }

  // The string's UTF-16 units as they are, lone surrogates included.
  void ReadString(napi_value value, std::u16string* out) {
    char16_t buffer[128];
    size_t length = 0;
    Check(env_, napi_get_value_string_utf16(env_, value, buffer, std::size(buffer), &length));
    if (length + 1 < std::size(buffer)) {
      out->assign(buffer, length);
      return;
    }
    Check(env_, napi_get_value_string_utf16(env_, value, nullptr, 0, &length));
    out->resize(length);
    Check(env_, napi_get_value_string_utf16(env_, value, out->data(), length + 1, &length));
  }

  // A key as UTF-8, a lone surrogate in it as U+FFFD.
  void ReadKey(napi_value key, std::string* out) {
    char buffer[128];
    size_t length = 0;
    Check(env_, napi_get_value_string_utf8(env_, key, buffer, sizeof buffer, &length));
    // A character that did not fit leaves up to three bytes unused.
    if (length + 4 < sizeof buffer) {
      out->assign(buffer, length);
      return;
    }
    Check(env_, napi_get_value_string_utf8(env_, key, nullptr, 0, &length));
    out->resize(length);
    Check(env_, napi_get_value_string_utf8(env_, key, out->data(), length + 1, &length));
  }

  void ReadObject(napi_value value, SceneValue* out, int depth) {
    bool is_array = false;
    Check(env_, napi_is_array(env_, value, &is_array));
    if (is_array) {
      out->type = SceneValue::Type::kArray;
      uint32_t length = 0;
      Check(env_, napi_get_array_length(env_, value, &length));
      out->array.resize(length);
      for (uint32_t i = 0; i < length; ++i) {
        napi_value entry;
        Check(env_, napi_get_element(env_, value, i, &entry));
        steps_.push_back(Step{nullptr, i});
        ReadInto(entry, TypeOf(entry), &out->array[i], depth + 1);
        steps_.pop_back();
      }
      return;
    }
    out->type = SceneValue::Type::kObject;
    napi_value keys;
    Check(env_, napi_get_all_property_names(
                    env_, value, napi_key_own_only,
                    static_cast<napi_key_filter>(napi_key_enumerable | napi_key_skip_symbols),
                    napi_key_numbers_to_strings, &keys));
    uint32_t count = 0;
    Check(env_, napi_get_array_length(env_, keys, &count));
    out->object.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
      napi_value key;
      napi_value member;
      Check(env_, napi_get_element(env_, keys, i, &key));
      Check(env_, napi_get_property(env_, value, key, &member));
      const napi_valuetype type = TypeOf(member);
      if (type == napi_undefined) continue;  // absent
      out->object.emplace_back();
      auto& [name, field] = out->object.back();
      ReadKey(key, &name);
      steps_.push_back(Step{&name, 0});
      ReadInto(member, type, &field, depth + 1);
      steps_.pop_back();
    }
  }

  napi_env env_;
  std::string root_;
  std::vector<Step> steps_;
};

// Builds the script objects of call records. Each name (an op or a field
// name) is made into a script string once per writer.
class RecordWriter {
 public:
  explicit RecordWriter(napi_env env) : env_(env) {}

  napi_value Write(const CallRecord& record) {
    napi_value object;
    Check(env_, napi_create_object(env_, &object));
    Check(env_, napi_set_property(env_, object, Name("op"), Name(record.op)));
    for (const CallRecord::Field& field : record.fields) {
      Check(env_, napi_set_property(env_, object, Name(field.name), ValueOf(field)));
    }
    return object;
  }

 private:
  napi_value Name(const char* name) {
    for (const auto& [known, value] : names_) {
      if (known == name) return value;
    }
    napi_value value;
    Check(env_, napi_create_string_utf8(env_, name, NAPI_AUTO_LENGTH, &value));
    names_.emplace_back(name, value);
    return value;
  }

  napi_value ValueOf(const CallRecord::Field& field) {
    napi_value value = nullptr;
    switch (field.type) {
      case CallRecord::Field::Type::kNull:
        Check(env_, napi_get_null(env_, &value));
        break;
      case CallRecord::Field::Type::kBoolean:
        Check(env_, napi_get_boolean(env_, field.integer != 0, &value));
        break;
      case CallRecord::Field::Type::kInteger:
        Check(env_, napi_create_int64(env_, field.integer, &value));
        break;
      case CallRecord::Field::Type::kString:
        Check(env_, napi_create_string_utf16(env_, field.text.data(), field.text.size(), &value));
        break;
    }
    return value;
  }

  napi_env env_;
  std::vector<std::pair<const char*, napi_value>> names_;
};

Napi::Array ToArray(Napi::Env env, const std::vector<std::string>& texts) {
  Napi::Array array = Napi::Array::New(env, texts.size());
  for (size_t i = 0; i < texts.size(); ++i) {
    array.Set(static_cast<uint32_t>(i), Napi::String::New(env, texts[i].data(), texts[i].size()));
  }
  return array;
}

// attach(path): the already loaded module file whose desktop this controls.
Napi::Value Attach(const Napi::CallbackInfo& info) {
  const std::string path = info[0].As<Napi::String>().Utf8Value();
  void* address = nullptr;
  if (!FindLoadedExport(path, "frontmost_selection_simulated_control", &address)) {
    throw Napi::Error::New(info.Env(), "not loaded: " + path);
  }
  auto find = reinterpret_cast<const ControlTable* (*)()>(address);
  if (find == nullptr) throw Napi::Error::New(info.Env(), "no simulated desktop in " + path);
  table = find();
  return info.Env().Undefined();
}

// load(scene): a malformed scene throws a TypeError naming the field.
Napi::Value Load(const Napi::CallbackInfo& info) {
  const ControlTable& control = Table(info.Env());
  const SceneValue scene = SceneReader(info.Env(), "").Read(info[0]);
  const std::string error = control.load(scene);
  if (!error.empty()) throw Napi::TypeError::New(info.Env(), error);
  return info.Env().Undefined();
}

Napi::Value Reset(const Napi::CallbackInfo& info) {
  Table(info.Env()).reset();
  return info.Env().Undefined();
}

Napi::Value Calls(const Napi::CallbackInfo& info) {
  const napi_env env = info.Env();
  const std::vector<CallRecord> records = Table(info.Env()).calls();
  napi_value array;
  Check(env, napi_create_array_with_length(env, records.size(), &array));
  // A handle scope per run of records, so that a long log does not pile up
  // handles; the names made in a run live as long as its scope.
  constexpr size_t kRun = 1024;
  for (size_t start = 0; start < records.size(); start += kRun) {
    Napi::HandleScope scope(info.Env());
    RecordWriter writer(env);
    for (size_t i = start; i < records.size() && i < start + kRun; ++i) {
      Check(env, napi_set_element(env, array, static_cast<uint32_t>(i), writer.Write(records[i])));
    }
  }
  return Napi::Value(env, array);
}

Napi::Value ClearCalls(const Napi::CallbackInfo& info) {
  Table(info.Env()).clearCalls();
  return info.Env().Undefined();
}

Napi::Value LiveValues(const Napi::CallbackInfo& info) {
  return Napi::Number::New(info.Env(), static_cast<double>(Table(info.Env()).liveValues()));
}

Napi::Value Faults(const Napi::CallbackInfo& info) {
  return ToArray(info.Env(), Table(info.Env()).faults());
}

Napi::Value Blocked(const Napi::CallbackInfo& info) {
  return Napi::Number::New(info.Env(), Table(info.Env()).blocked());
}

Napi::Value Unblock(const Napi::CallbackInfo& info) {
  Table(info.Env()).unblock();
  return info.Env().Undefined();
}

// inject(n, answer): the answer of call n; a bad n or answer throws a
// TypeError naming it.
Napi::Value Inject(const Napi::CallbackInfo& info) {
  const ControlTable& control = Table(info.Env());
  const double n = info[0].IsNumber() ? info[0].As<Napi::Number>().DoubleValue() : -1;
  // Below 2^53, where every integer is exact.
  if (!(n >= 0 && n <= 9007199254740991.0 && std::floor(n) == n)) {
    throw Napi::TypeError::New(info.Env(), "n must be a non-negative integer");
  }
  const SceneValue answer = SceneReader(info.Env(), "answer").Read(info[1]);
  const std::string error = control.inject(static_cast<size_t>(n), answer);
  if (!error.empty()) throw Napi::TypeError::New(info.Env(), error);
  return info.Env().Undefined();
}

// post(pid, name): the notification `name` of application `pid`.
Napi::Value Post(const Napi::CallbackInfo& info) {
  const ControlTable& control = Table(info.Env());
  const double pid = info[0].IsNumber() ? info[0].As<Napi::Number>().DoubleValue() : 0.5;
  if (!(std::floor(pid) == pid && pid >= -2147483648.0 && pid <= 2147483647.0)) {
    throw Napi::TypeError::New(info.Env(), "pid must be an integer");
  }
  if (!info[1].IsString()) throw Napi::TypeError::New(info.Env(), "name must be a string");
  control.post(static_cast<int32_t>(pid), info[1].As<Napi::String>().Utf8Value());
  return info.Env().Undefined();
}

// pasteboard(): {changeCount, items: [{type: data}]}, each data string made
// from its bytes as UTF-8.
Napi::Value PasteboardNow(const Napi::CallbackInfo& info) {
  const Napi::Env env = info.Env();
  const Pasteboard pasteboard = Table(env).pasteboard();
  Napi::Object object = Napi::Object::New(env);
  object.Set("changeCount", Napi::Number::New(env, static_cast<double>(pasteboard.change_count)));
  Napi::Array items = Napi::Array::New(env, pasteboard.items.size());
  for (size_t i = 0; i < pasteboard.items.size(); ++i) {
    Napi::Object item = Napi::Object::New(env);
    for (const auto& [type, data] : pasteboard.items[i]) {
      item.Set(type, data ? Napi::Value(Napi::String::New(env, data->data(), data->size()))
                          : env.Null());
    }
    items.Set(static_cast<uint32_t>(i), item);
  }
  object.Set("items", items);
  return object;
}

Napi::Object Init(Napi::Env env, Napi::Object exports) {
  exports.Set("moduleFile", Napi::String::New(env, SIMULATED_MODULE_FILE));
  exports.Set("attach", Napi::Function::New(env, Attach));
  exports.Set("load", Napi::Function::New(env, Load));
  exports.Set("reset", Napi::Function::New(env, Reset));
  exports.Set("calls", Napi::Function::New(env, Calls));
  exports.Set("clearCalls", Napi::Function::New(env, ClearCalls));
  exports.Set("liveValues", Napi::Function::New(env, LiveValues));
  exports.Set("faults", Napi::Function::New(env, Faults));
  exports.Set("blocked", Napi::Function::New(env, Blocked));
  exports.Set("unblock", Napi::Function::New(env, Unblock));
  exports.Set("inject", Napi::Function::New(env, Inject));
  exports.Set("post", Napi::Function::New(env, Post));
  exports.Set("pasteboard", Napi::Function::New(env, PasteboardNow));
  return exports;
}

}  // namespace
}  // namespace simulated
}  // namespace selection

static Napi::Object InitControl(Napi::Env env, Napi::Object exports) {
  return selection::simulated::Init(env, exports);
}

NODE_API_MODULE(desktop, InitControl)
