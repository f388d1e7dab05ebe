// The control module of the simulated desktop: loads scenes into, and reads
// records back from, the module that holds the desktop (found with dlsym, so
// that both share one state).
#include <dlfcn.h>
#include <napi.h>

#include <cmath>
#include <string>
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
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) throw Napi::Error::New(info.Env(), "not loaded: " + path);
  auto find = reinterpret_cast<const ControlTable* (*)()>(
      dlsym(handle, "frontmost_selection_simulated_control"));
  dlclose(handle);  // the host keeps its own reference
  if (find == nullptr) throw Napi::Error::New(info.Env(), "no simulated desktop in " + path);
  table = find();
  return info.Env().Undefined();
}

// load(json): a malformed scene throws a TypeError naming the field.
Napi::Value Load(const Napi::CallbackInfo& info) {
  const std::string error = Table(info.Env()).load(info[0].As<Napi::String>().Utf8Value());
  if (!error.empty()) throw Napi::TypeError::New(info.Env(), error);
  return info.Env().Undefined();
}

Napi::Value Reset(const Napi::CallbackInfo& info) {
  Table(info.Env()).reset();
  return info.Env().Undefined();
}

Napi::Value Calls(const Napi::CallbackInfo& info) {
  return ToArray(info.Env(), Table(info.Env()).calls());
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

// inject(n, json): the answer of call n; a bad n or answer throws a TypeError
// naming it.
Napi::Value Inject(const Napi::CallbackInfo& info) {
  const double n = info[0].IsNumber() ? info[0].As<Napi::Number>().DoubleValue() : -1;
  // Below 2^53, where every integer is exact.
  if (!(n >= 0 && n <= 9007199254740991.0 && std::floor(n) == n)) {
    throw Napi::TypeError::New(info.Env(), "n must be a non-negative integer");
  }
  const std::string error = Table(info.Env()).inject(
      static_cast<size_t>(n), info[1].As<Napi::String>().Utf8Value());
  if (!error.empty()) throw Napi::TypeError::New(info.Env(), error);
  return info.Env().Undefined();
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
  return exports;
}

}  // namespace
}  // namespace simulated
}  // namespace selection

static Napi::Object InitControl(Napi::Env env, Napi::Object exports) {
  return selection::simulated::Init(env, exports);
}

NODE_API_MODULE(desktop, InitControl)
