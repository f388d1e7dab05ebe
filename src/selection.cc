// The binding layer: registers the module, defines the nine exported functions
// and turns each backend answer into a settled Promise.
#include "selection.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <tuple>

#include "shared_call.h"

namespace selection {

namespace {

Napi::Value ToScript(Napi::Env env, int32_t value) {
  return Napi::Number::New(env, static_cast<double>(value));
}

Napi::Value ToScript(Napi::Env env, bool value) { return Napi::Boolean::New(env, value); }

// From all the bytes: a NUL inside the text does not end it.
Napi::Value ToScript(Napi::Env env, const std::string& value) {
  return Napi::String::New(env, value.data(), value.size());
}

Napi::Value ToScript(Napi::Env env, const impl::ApplicationInfo& application) {
  Napi::Object object = Napi::Object::New(env);
  object.Set("pid", ToScript(env, application.pid));
  if (application.name) object.Set("name", ToScript(env, *application.name));
  if (application.bundleIdentifier) {
    object.Set("bundleIdentifier", ToScript(env, *application.bundleIdentifier));
  }
  return object;
}

Napi::Value ToScript(Napi::Env env, const impl::Selection& selection) {
  Napi::Object object = Napi::Object::New(env);
  object.Set("text", ToScript(env, selection.text));
  object.Set("editable", ToScript(env, selection.editable));
  object.Set("application",
             selection.application ? ToScript(env, *selection.application) : env.Null());
  return object;
}

Napi::Value ToScript(Napi::Env env, const impl::Bounds& bounds) {
  Napi::Object object = Napi::Object::New(env);
  object.Set("x", Napi::Number::New(env, bounds.x));
  object.Set("y", Napi::Number::New(env, bounds.y));
  object.Set("width", Napi::Number::New(env, bounds.width));
  object.Set("height", Napi::Number::New(env, bounds.height));
  return object;
}

Napi::Value ToScript(Napi::Env env, const impl::Reading& reading) {
  Napi::Object object = ToScript(env, reading.selection).As<Napi::Object>();
  object.Set("bounds", reading.bounds ? ToScript(env, *reading.bounds) : env.Null());
  object.Set("source", ToScript(env, reading.source));
  if (reading.context_asked) {
    Napi::Value context = env.Null();
    if (reading.context) {
      Napi::Object around = Napi::Object::New(env);
      around.Set("before", ToScript(env, reading.context->before));
      around.Set("after", ToScript(env, reading.context->after));
      context = around;
    }
    object.Set("context", context);
  }
  if (reading.caret_asked) {
    Napi::Value caret = env.Null();
    if (reading.caret) {
      Napi::Object point = Napi::Object::New(env);
      point.Set("offset", Napi::Number::New(env, static_cast<double>(reading.caret->offset)));
      point.Set("bounds", reading.caret->bounds ? ToScript(env, *reading.caret->bounds) : env.Null());
      caret = point;
    }
    object.Set("caret", caret);
  }
  if (reading.window_asked) {
    Napi::Value window = env.Null();
    if (reading.window) {
      Napi::Object frame = Napi::Object::New(env);
      frame.Set("title", reading.window->title ? ToScript(env, *reading.window->title) : env.Null());
      frame.Set("bounds", reading.window->bounds ? ToScript(env, *reading.window->bounds) : env.Null());
      window = frame;
    }
    object.Set("window", window);
  }
  return object;
}

Napi::Value ToScript(Napi::Env env, const impl::Written& written) {
  Napi::Object object = Napi::Object::New(env);
  object.Set("application", ToScript(env, written.application));
  object.Set("method", ToScript(env, written.method));
  object.Set("verified", ToScript(env, written.verified));
  return object;
}

// A write's failures: the first words of the message and the code.
struct WriteCode {
  const char* const* reason;
  const char* code;
};

const WriteCode kWriteCodes[] = {
    {&impl::kNothingFocused, "ERR_NOTHING_FOCUSED"},
    {&impl::kNotEditable, "ERR_NOT_EDITABLE"},
    {&impl::kPasswordField, "ERR_PASSWORD_FIELD"},
    {&impl::kFrontChanged, "ERR_FRONT_CHANGED"},
    {&impl::kWriteTimedOut, "ERR_WRITE_TIMEOUT"},
    {&impl::kNotPasted, "ERR_NOT_PASTED"},
    {&impl::kPrimaryOnly, "ERR_PRIMARY_ONLY"},
};

// A write's failure, "<reason>, pid:<pid>: <advice>": its code and pid; a
// paste not tried also says why, after "; not pasted: ", as `notPasted`.
bool AddWriteCode(Napi::Object error, const std::string& message) {
  for (const WriteCode& row : kWriteCodes) {
    const std::string prefix = std::string(*row.reason) + ", pid:";
    if (message.compare(0, prefix.size(), prefix) != 0) continue;
    error.Set("code", row.code);
    const char* digits = message.c_str() + prefix.size();
    error.Set("pid", Napi::Number::New(error.Env(), std::strtol(digits, nullptr, 10)));
    static const char kWhy[] = "; not pasted: ";
    const size_t why = message.rfind(kWhy);
    if (why != std::string::npos) error.Set("notPasted", message.substr(why + std::strlen(kWhy)));
    return true;
  }
  return false;
}

// The number that follows `key` in `message`, e.g. the pid after "pid:".
long NumberAfter(const std::string& message, const char* key) {
  const size_t at = message.rfind(key);
  return at == std::string::npos ? 0 : std::strtol(message.c_str() + at + std::strlen(key), nullptr, 10);
}

bool StartsWith(const std::string& message, const char* prefix) {
  return message.compare(0, std::strlen(prefix), prefix) == 0;
}

// The code a rejection carries beside its message, as Node's own errors do;
// a selection that cannot be read also carries the process id as `pid`, a
// read that timed out its `timeout`, and an application left alone how long
// it is left alone yet, as `retryAfterMs`.
void AddCode(Napi::Object error, const std::string& message) {
  const Napi::Env env = error.Env();
  if (AddWriteCode(error, message)) return;
  if (message == "no front process") {
    error.Set("code", "ERR_NO_FRONT_PROCESS");
  } else if (message == "permission not enabled") {
    error.Set("code", "ERR_PERMISSION_NOT_ENABLED");
  } else if (StartsWith(message, "no valid selection, pid:")) {
    error.Set("code", "ERR_NO_VALID_SELECTION");
    error.Set("pid", Napi::Number::New(env, NumberAfter(message, "pid:")));
  } else if (StartsWith(message, "read timed out after ")) {
    error.Set("code", "ERR_READ_TIMEOUT");
    error.Set("pid", Napi::Number::New(env, NumberAfter(message, "pid:")));
    error.Set("timeout", Napi::Number::New(env, NumberAfter(message, "read timed out after ")));
  } else if (StartsWith(message, "application left alone for ")) {
    error.Set("code", "ERR_APPLICATION_LEFT_ALONE");
    error.Set("pid", Napi::Number::New(env, NumberAfter(message, "pid:")));
    error.Set("retryAfterMs", Napi::Number::New(env, NumberAfter(message, "application left alone for ")));
  }
}

// A call of the kind `key` of this call site (each call site's `read` is a
// lambda of a type of its own, and so has reads of its own), answered by `read()` made on
// the backend's thread or the worker pool: shared with the calls of its kind
// made before that read starts, unless it is not `shared`. A failure to start
// the read rejects.
template <typename Result, typename Key = int, typename Read>
Napi::Value Share(const Napi::CallbackInfo& info, Read read, const Key& key = Key(), bool shared = true) {
  static SharedReads<Result, Key>* const reads = new SharedReads<Result, Key>();
  return reads->Call(info.Env(), key, read, shared);
}

Napi::Value ThrowTypeError(Napi::Env env, const char* message) {
  Napi::TypeError::New(env, message).ThrowAsJavaScriptException();
  return env.Undefined();
}

struct Export {
  const char* name;
  Napi::Value (*entry)(const Napi::CallbackInfo&);
};

// The exports, in the order script enumerates them.
const Export kExports[] = {
    {"checkAccessibilityPermissions", CheckAccessibilityPermissions},
    {"checkInputMonitoringPermissions", CheckInputMonitoringPermissions},
    {"askForInputMonitoringAccess", AskForInputMonitoringAccess},
    {"getSelection", GetSelection},
    {"getFrontProcessID", GetFrontProcessID},
    {"hasTextSelected", HasTextSelected},
    {"getFrontApplicationName", GetFrontApplicationName},
    {"getFrontApplicationCursorType", GetFrontApplicationCursorType},
    {"getFrontApplicationPosition", GetFrontApplicationPosition},
};

}  // namespace

void Resolve(Napi::Promise::Deferred& deferred, bool value) {
  deferred.Resolve(ToScript(deferred.Env(), value));
}

void Resolve(Napi::Promise::Deferred& deferred, int32_t value) {
  deferred.Resolve(ToScript(deferred.Env(), value));
}

void Resolve(Napi::Promise::Deferred& deferred, const std::string& value) {
  deferred.Resolve(ToScript(deferred.Env(), value));
}

// Instead of resolving with part of the object, the conversion's failure
// rejects. The resolve itself stays outside: the host releases the deferred
// even when resolving fails, so it must not be settled a second time.
void Resolve(Napi::Promise::Deferred& deferred, const impl::Selection& value) {
  Napi::Value object;
  try {
    object = ToScript(deferred.Env(), value);
  } catch (const Napi::Error&) {
    const int32_t pid = value.application ? value.application->pid : 0;
    Reject(deferred, NoValidSelection(pid).what());
    return;
  }
  deferred.Resolve(object);
}

void Resolve(Napi::Promise::Deferred& deferred, const std::optional<impl::Pointer>& value) {
  if (!value) {
    deferred.Resolve(deferred.Env().Null());
    return;
  }
  Napi::Object point = Napi::Object::New(deferred.Env());
  point.Set("x", Napi::Number::New(deferred.Env(), value->x));
  point.Set("y", Napi::Number::New(deferred.Env(), value->y));
  deferred.Resolve(point);
}

void Resolve(Napi::Promise::Deferred& deferred, const impl::Reading& value) {
  Napi::Value object;
  try {
    object = ToScript(deferred.Env(), value);
  } catch (const Napi::Error&) {
    const int32_t pid = value.selection.application ? value.selection.application->pid : 0;
    Reject(deferred, NoValidSelection(pid).what());
    return;
  }
  deferred.Resolve(object);
}

void Resolve(Napi::Promise::Deferred& deferred, const impl::Written& value) {
  Napi::Value object;
  try {
    object = ToScript(deferred.Env(), value);
  } catch (const Napi::Error&) {
    Reject(deferred, NoValidSelection(value.application.pid).what());
    return;
  }
  deferred.Resolve(object);
}

void Reject(Napi::Promise::Deferred& deferred, const std::string& message) {
  Napi::Error error = Napi::Error::New(deferred.Env(), message);
  Napi::Object value = error.Value();
  AddCode(value, message);
  deferred.Reject(value);
}

// ---- Entry functions

// A prompt asks the user, so each call with one makes its own.
Napi::Value CheckAccessibilityPermissions(const Napi::CallbackInfo& info) {
  if (info.Length() != 1) return ThrowTypeError(info.Env(), "expected 1 arguments");
  if (!info[0].IsBoolean()) return ThrowTypeError(info.Env(), "prompt must be a boolean");
  const bool prompt = info[0].As<Napi::Boolean>().Value();
  return Share<bool>(
      info, [prompt] { return impl::CheckAccessibilityPermissions(prompt); }, prompt, !prompt);
}

Napi::Value CheckInputMonitoringPermissions(const Napi::CallbackInfo& info) {
  return Share<std::string>(info, [] { return impl::CheckInputMonitoringPermissions(); });
}

Napi::Value AskForInputMonitoringAccess(const Napi::CallbackInfo& info) {
  return Share<std::string>(info, [] { return impl::AskForInputMonitoringAccess(); }, 0, false);
}

Napi::Value GetSelection(const Napi::CallbackInfo& info) {
  impl::RefreshFrontApplication();
  return Share<impl::Selection>(info, [] { return impl::GetSelection(); });
}

Napi::Value GetFrontProcessID(const Napi::CallbackInfo& info) {
  impl::RefreshFrontApplication();
  return Share<int32_t>(info, [] { return impl::GetFrontProcessID(); });
}

Napi::Value HasTextSelected(const Napi::CallbackInfo& info) {
  return Share<std::string>(info, [] { return impl::HasTextSelected(); });
}

Napi::Value GetFrontApplicationName(const Napi::CallbackInfo& info) {
  impl::RefreshFrontApplication();
  return Share<std::string>(info, [] { return impl::GetFrontApplicationName(); });
}

Napi::Value GetFrontApplicationCursorType(const Napi::CallbackInfo& info) {
  return Share<std::string>(info, [] { return impl::GetFrontApplicationCursorType(); });
}

Napi::Value GetFrontApplicationPosition(const Napi::CallbackInfo& info) {
  impl::RefreshFrontApplication();
  return Share<std::string>(info, [] { return impl::GetFrontApplicationPosition(); });
}

Napi::Value ReadSelection(const Napi::CallbackInfo& info) {
  const Napi::Env env = info.Env();
  const bool more = info.Length() == 7;
  if ((info.Length() != 3 && !more) || !info[0].IsBoolean() || !info[1].IsNumber() ||
      !info[2].IsString() ||
      (more && (!info[3].IsNumber() || !info[4].IsNumber() || !info[5].IsBoolean() ||
                !info[6].IsBoolean()))) {
    return ThrowTypeError(env,
                          "expected (bounds, timeoutMs, copy[, contextBefore, contextAfter, caret, window])");
  }
  impl::ReadOptions options;
  options.bounds = info[0].As<Napi::Boolean>().Value();
  const double timeout = info[1].As<Napi::Number>().DoubleValue();
  if (!(timeout >= 1 && timeout <= 60000)) {
    return ThrowTypeError(env, "timeout must be a number of milliseconds from 1 to 60000");
  }
  options.timeout_ms = static_cast<int32_t>(std::ceil(timeout));
  const std::string copy = info[2].As<Napi::String>().Utf8Value();
  if (copy == "menu") {
    options.copy = impl::CopyMode::kMenu;
  } else if (copy == "keys") {
    options.copy = impl::CopyMode::kKeys;
  } else if (!copy.empty()) {
    return ThrowTypeError(env, "copy must be \"\", \"menu\" or \"keys\"");
  }
  if (more) {
    // A context of -1 each side is none asked.
    const double before = info[3].As<Napi::Number>().DoubleValue();
    const double after = info[4].As<Napi::Number>().DoubleValue();
    const auto in_range = [](double n) {
      return n == std::floor(n) && n >= 0 && n <= impl::kMaxContext;
    };
    if (!(before == -1 && after == -1)) {
      if (!in_range(before) || !in_range(after)) {
        return ThrowTypeError(env, "context must be whole numbers of characters from 0 to 10000");
      }
      options.context = impl::ContextRequest{static_cast<int32_t>(before), static_cast<int32_t>(after)};
    }
    options.caret = info[5].As<Napi::Boolean>().Value();
    options.window = info[6].As<Napi::Boolean>().Value();
  }
  impl::RefreshFrontApplication();
  // Reads with the same options share; the reading says what was asked of
  // it, whatever the backend answered.
  const std::tuple<bool, int32_t, int, int32_t, int32_t, bool, bool> key(
      options.bounds, options.timeout_ms, static_cast<int>(options.copy),
      options.context ? options.context->before : -1, options.context ? options.context->after : -1,
      options.caret, options.window);
  return Share<impl::Reading>(
      info,
      [options] {
        impl::Reading reading = impl::Read(options);
        reading.context_asked = options.context.has_value();
        reading.caret_asked = options.caret;
        reading.window_asked = options.window;
        return reading;
      },
      key);
}

Napi::Value GetPointer(const Napi::CallbackInfo& info) {
  if (info.Length() != 0) return ThrowTypeError(info.Env(), "expected 0 arguments");
  return Share<std::optional<impl::Pointer>>(info, [] { return impl::GetPointer(); });
}

Napi::Value WriteSelection(const Napi::CallbackInfo& info) {
  const Napi::Env env = info.Env();
  if (info.Length() != 3 || !info[0].IsString() || !info[1].IsNumber() || !info[2].IsBoolean()) {
    return ThrowTypeError(env, "expected (text, timeoutMs, paste)");
  }
  impl::WriteOptions options;
  options.text = info[0].As<Napi::String>().Utf8Value();
  const double timeout = info[1].As<Napi::Number>().DoubleValue();
  if (!(timeout >= 1 && timeout <= 60000)) {
    return ThrowTypeError(env, "timeout must be a number of milliseconds from 1 to 60000");
  }
  options.timeout_ms = static_cast<int32_t>(std::ceil(timeout));
  options.paste = info[2].As<Napi::Boolean>().Value();
  impl::RefreshFrontApplication();
  // Every write is its own: none shares another's.
  return Share<impl::Written>(info, [options] { return impl::Write(options); }, 0, false);
}

// ---- Registration

// A key of the global symbol registry: the richer read's, the write's, the pointer's.
Napi::Value RegistryKey(Napi::Env env, const char* name) {
  Napi::Object symbol = env.Global().Get("Symbol").As<Napi::Object>();
  Napi::Function registry = symbol.Get("for").As<Napi::Function>();
  return registry.Call(symbol, {Napi::String::New(env, name)});
}

Napi::Object Init(Napi::Env env, Napi::Object exports) {
  impl::Initialize();
  for (const Export& row : kExports) {
    Napi::String key = Napi::String::New(env, row.name);
    exports.Set(key, Napi::Function::New(env, row.entry));
  }
  exports.DefineProperty(Napi::PropertyDescriptor::Function(
      env, exports, RegistryKey(env, "frontmost-selection.read").As<Napi::Symbol>(),
      ReadSelection, napi_default));
  exports.DefineProperty(Napi::PropertyDescriptor::Function(
      env, exports, RegistryKey(env, "frontmost-selection.write").As<Napi::Symbol>(),
      WriteSelection, napi_default));
  exports.DefineProperty(Napi::PropertyDescriptor::Function(
      env, exports, RegistryKey(env, "frontmost-selection.pointer").As<Napi::Symbol>(),
      GetPointer, napi_default));
  return exports;
}

napi_value __napi_Init(napi_env env, napi_value exports) {
  try {
    return Init(Napi::Env(env), Napi::Object(env, exports));
  } catch (const Napi::Error& error) {
    error.ThrowAsJavaScriptException();
    return nullptr;
  }
}

// The module record handed to the host when the bundle is loaded. Windows
// hosts look the module up by the well-known symbol below only.
#ifndef _WIN32
static napi_module _module = {
    1,                      // version
    0,                      // flags
    "../src/selection.cc",  // file name
    __napi_Init,            // register function
    "selection",            // module name
    nullptr,                // private data
    {nullptr, nullptr, nullptr, nullptr},
};

__attribute__((constructor)) static void _register_selection() { napi_module_register(&_module); }
#endif

}  // namespace selection

// The same module by the well-known symbol, which the host looks up when
// loading the bundle ran no constructor: a worker's load after the bundle
// stayed mapped past the last environment that had it.
extern "C" NAPI_MODULE_EXPORT napi_value napi_register_module_v1(napi_env env, napi_value exports) {
  return selection::__napi_Init(env, exports);
}
