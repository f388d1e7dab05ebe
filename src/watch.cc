// The watch module: a script's subscription to the notifications of change of
// one selection module (found among the modules already loaded),
// delivered to a script callback through a thread-safe function. Calls are
// coalesced: while one waits for the script thread, further changes add none.
// Thread-safe functions came with Node-API 4, which every Node this package
// supports has.
#undef NAPI_VERSION
#define NAPI_VERSION 6
#include <napi.h>

#include <atomic>
#include <memory>
#include <string>

#include "loaded_module.h"
#include "notifications.h"

#ifdef __linux__
#include <poll.h>
#endif

namespace selection {
namespace watch {
namespace {

// The table of an already loaded module file.
const NotificationTable* TableOf(Napi::Env env, const Napi::Value& path_value) {
  if (!path_value.IsString()) throw Napi::TypeError::New(env, "module must be a string");
  const std::string path = path_value.As<Napi::String>().Utf8Value();
  void* address = nullptr;
  if (!FindLoadedExport(path, "frontmost_selection_notifications", &address)) {
    throw Napi::Error::New(env, "not loaded: " + path);
  }
  auto find = reinterpret_cast<const NotificationTable* (*)()>(address);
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

// Unsubscribes first, so that the backend calls Changed no more, then lets
// the thread-safe function go.
void Release(Shared* shared) {
  if (shared->released) return;
  shared->Unsubscribe();
  shared->released = true;
  napi_release_threadsafe_function(shared->function, napi_tsfn_release);
}

// The external that stands for a subscription in script. Its finalizer is
// plain C: it runs when the host's environment goes away too, where
// nothing may throw.
void FinalizeHandle(napi_env, void* data, void*) {
  auto* owner = static_cast<std::shared_ptr<Shared>*>(data);
  Release(owner->get());
  delete owner;
}

Shared* SharedOf(const Napi::CallbackInfo& info) {
  void* data = nullptr;
  if (info.Length() < 1 || napi_get_value_external(info.Env(), info[0], &data) != napi_ok) {
    throw Napi::TypeError::New(info.Env(), "not a subscription");
  }
  return static_cast<std::shared_ptr<Shared>*>(data)->get();
}

// subscribe(moduleFile, callback): a subscription whose callback the script
// thread calls, coalesced, after the backend says something changed.
Napi::Value Subscribe(const Napi::CallbackInfo& info) {
  const napi_env env = info.Env();
  auto shared = std::make_shared<Shared>();
  shared->table = TableOf(info.Env(), info[0]);
  if (!info[1].IsFunction()) throw Napi::TypeError::New(env, "callback must be a function");
  napi_value name;
  Check(env, napi_create_string_utf8(env, "frontmost-selection watch", NAPI_AUTO_LENGTH, &name));
  auto* function_owner = new std::shared_ptr<Shared>(shared);
  if (napi_create_threadsafe_function(env, info[1], nullptr, name, 0, 1, function_owner,
                                      &Shared::Finalize, shared.get(), &Shared::CallScript,
                                      &shared->function) != napi_ok) {
    delete function_owner;
    throw Napi::Error::New(env, "cannot create the subscription");
  }
  auto* handle_owner = new std::shared_ptr<Shared>(shared);
  napi_value handle;
  if (napi_create_external(env, handle_owner, &FinalizeHandle, nullptr, &handle) != napi_ok) {
    Release(shared.get());
    delete handle_owner;
    throw Napi::Error::New(env, "cannot create the subscription");
  }
  shared->id = shared->table->subscribe(&Shared::Changed, shared.get());
  return Napi::Value(env, handle);
}

// follow(subscription, pid): the application whose notifications count; 0
// for none.
Napi::Value Follow(const Napi::CallbackInfo& info) {
  Shared* shared = SharedOf(info);
  const int32_t pid = info[1].IsNumber() ? info[1].As<Napi::Number>().Int32Value() : 0;
  if (!shared->released && shared->id != 0) shared->table->follow(shared->id, pid);
  return info.Env().Undefined();
}

Napi::Value Close(const Napi::CallbackInfo& info) {
  Release(SharedOf(info));
  return info.Env().Undefined();
}

Napi::Value Ref(const Napi::CallbackInfo& info) {
  Shared* shared = SharedOf(info);
  if (!shared->released) napi_ref_threadsafe_function(info.Env(), shared->function);
  return info.Env().Undefined();
}

Napi::Value Unref(const Napi::CallbackInfo& info) {
  Shared* shared = SharedOf(info);
  if (!shared->released) napi_unref_threadsafe_function(info.Env(), shared->function);
  return info.Env().Undefined();
}

// mode(moduleFile): "events" or "polling".
Napi::Value Mode(const Napi::CallbackInfo& info) {
  return Napi::String::New(info.Env(), TableOf(info.Env(), info[0])->mode);
}

// outputClosed(fd): whether what reads file descriptor `fd` (a pipe or a
// socket) has gone, so that a watch that prints only on change ends with its
// reader and not at its next write: on Linux, where poll() says so of a pipe
// whose reader is gone. False where that cannot be told (macOS, Windows, a
// terminal, a file).
Napi::Value OutputClosed(const Napi::CallbackInfo& info) {
  if (!info[0].IsNumber()) throw Napi::TypeError::New(info.Env(), "fd must be a number");
  bool closed = false;
#ifdef __linux__
  pollfd watched = {info[0].As<Napi::Number>().Int32Value(), POLLOUT, 0};
  closed = poll(&watched, 1, 0) == 1 && (watched.revents & (POLLERR | POLLHUP)) != 0;
#endif
  return Napi::Boolean::New(info.Env(), closed);
}

Napi::Object Init(Napi::Env env, Napi::Object exports) {
  exports.Set("mode", Napi::Function::New(env, Mode));
  exports.Set("outputClosed", Napi::Function::New(env, OutputClosed));
  exports.Set("subscribe", Napi::Function::New(env, Subscribe));
  exports.Set("follow", Napi::Function::New(env, Follow));
  exports.Set("close", Napi::Function::New(env, Close));
  exports.Set("ref", Napi::Function::New(env, Ref));
  exports.Set("unref", Napi::Function::New(env, Unref));
  return exports;
}

}  // namespace
}  // namespace watch
}  // namespace selection

static Napi::Object InitWatch(Napi::Env env, Napi::Object exports) {
  return selection::watch::Init(env, exports);
}

NODE_API_MODULE(watch, InitWatch)
