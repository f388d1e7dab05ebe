// The watch module: a script's subscription to the notifications of change of
// one selection module (found with dlsym among the modules already loaded),
// delivered to a script callback through a thread-safe function. Calls are
// coalesced: while one waits for the script thread, further changes add none.
#include <dlfcn.h>

// Thread-safe functions came with Node-API 4, which every Node this package
// supports has.
#undef NAPI_VERSION
#define NAPI_VERSION 6
#include <napi.h>

#include <atomic>
#include <memory>
#include <string>

#include "notifications.h"

namespace selection {
namespace watch {
namespace {

// The table of an already loaded module file.
const NotificationTable* TableOf(Napi::Env env, const Napi::Value& path_value) {
  if (!path_value.IsString()) throw Napi::TypeError::New(env, "module must be a string");
  const std::string path = path_value.As<Napi::String>().Utf8Value();
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) throw Napi::Error::New(env, "not loaded: " + path);
  auto find = reinterpret_cast<const NotificationTable* (*)()>(
      dlsym(handle, "frontmost_selection_notifications"));
  dlclose(handle);  // the host keeps its own reference
  if (find == nullptr) throw Napi::Error::New(env, "no notifications in " + path);
  return find();
}

void Check(napi_env env, napi_status status) {
  if (status != napi_ok) throw Napi::Error::New(env);
}

// What the subscription and its thread-safe function share. The backend calls
// Changed from its own thread until it is unsubscribed, which happens once:
// on close, or when the thread-safe function is finalized (the host's
// environment going away).
struct Shared {
  const NotificationTable* table = nullptr;
  uint64_t id = 0;  // 0 once unsubscribed
  napi_threadsafe_function function = nullptr;
  std::atomic<bool> pending{false};
  bool released = false;  // the script thread only

  void Unsubscribe() {
    if (id != 0) table->unsubscribe(id);
    id = 0;
  }

  static void Changed(void* context) {
    auto* shared = static_cast<Shared*>(context);
    if (!shared->pending.exchange(true)) {
      napi_call_threadsafe_function(shared->function, nullptr, napi_tsfn_nonblocking);
    }
  }

  // On the script thread; env is null when the environment is going away.
  static void CallScript(napi_env env, napi_value callback, void* context, void*) {
    auto* shared = static_cast<Shared*>(context);
    shared->pending = false;
    if (env == nullptr || shared->released) return;
    napi_value receiver;
    if (napi_get_undefined(env, &receiver) != napi_ok) return;
    napi_call_function(env, receiver, callback, 0, nullptr, nullptr);
  }

  static void Finalize(napi_env, void* data, void*) {
    auto* owner = static_cast<std::shared_ptr<Shared>*>(data);
    (*owner)->Unsubscribe();
    (*owner)->released = true;
    delete owner;
  }
};

class Subscription : public Napi::ObjectWrap<Subscription> {
 public:
  static Napi::Function Define(Napi::Env env) {
    return DefineClass(env, "Subscription",
                       {InstanceMethod("follow", &Subscription::Follow),
                        InstanceMethod("close", &Subscription::Close),
                        InstanceMethod("ref", &Subscription::Ref),
                        InstanceMethod("unref", &Subscription::Unref)});
  }

  // new Subscription(moduleFile, callback)
  explicit Subscription(const Napi::CallbackInfo& info) : Napi::ObjectWrap<Subscription>(info) {
    const napi_env env = info.Env();
    shared_->table = TableOf(info.Env(), info[0]);
    if (!info[1].IsFunction()) throw Napi::TypeError::New(env, "callback must be a function");
    napi_value name;
    Check(env, napi_create_string_utf8(env, "frontmost-selection watch", NAPI_AUTO_LENGTH, &name));
    auto* owner = new std::shared_ptr<Shared>(shared_);
    const napi_status status = napi_create_threadsafe_function(
        env, info[1], nullptr, name, 0, 1, owner, &Shared::Finalize, shared_.get(),
        &Shared::CallScript, &shared_->function);
    if (status != napi_ok) {
      delete owner;
      shared_->released = true;
      throw Napi::Error::New(env);
    }
    shared_->id = shared_->table->subscribe(&Shared::Changed, shared_.get());
  }

  ~Subscription() override { Release(); }

 private:
  // follow(pid): the application whose notifications count; 0 for none.
  Napi::Value Follow(const Napi::CallbackInfo& info) {
    const int32_t pid = info[0].IsNumber() ? info[0].As<Napi::Number>().Int32Value() : 0;
    if (!shared_->released && shared_->id != 0) shared_->table->follow(shared_->id, pid);
    return info.Env().Undefined();
  }

  Napi::Value Close(const Napi::CallbackInfo& info) {
    Release();
    return info.Env().Undefined();
  }

  Napi::Value Ref(const Napi::CallbackInfo& info) {
    if (!shared_->released) napi_ref_threadsafe_function(info.Env(), shared_->function);
    return info.Env().Undefined();
  }

  Napi::Value Unref(const Napi::CallbackInfo& info) {
    if (!shared_->released) napi_unref_threadsafe_function(info.Env(), shared_->function);
    return info.Env().Undefined();
  }

  // Unsubscribes first, so that the backend calls Changed no more, then lets
  // the thread-safe function go.
  void Release() {
    if (shared_->released) return;
    shared_->Unsubscribe();
    shared_->released = true;
    napi_release_threadsafe_function(shared_->function, napi_tsfn_release);
  }

  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

// mode(moduleFile): "events" or "polling".
Napi::Value Mode(const Napi::CallbackInfo& info) {
  return Napi::String::New(info.Env(), TableOf(info.Env(), info[0])->mode);
}

Napi::Object Init(Napi::Env env, Napi::Object exports) {
  exports.Set("Subscription", Subscription::Define(env));
  exports.Set("mode", Napi::Function::New(env, Mode));
  return exports;
}

}  // namespace
}  // namespace watch
}  // namespace selection

static Napi::Object InitWatch(Napi::Env env, Napi::Object exports) {
  return selection::watch::Init(env, exports);
}

NODE_API_MODULE(watch, InitWatch)
