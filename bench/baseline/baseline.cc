// The least a Promise-returning Node-API call can do: queue an async worker
// whose Execute does nothing, and resolve its Promise with a number on the
// script thread. Written the way the module's workers are (Napi::AsyncWorker
// holding a Promise::Deferred, C++ exceptions on), so that timing a module
// function against it measures what the module adds and nothing else.
#include <napi.h>

#include <memory>

namespace {

class NothingWorker final : public Napi::AsyncWorker {
 public:
  explicit NothingWorker(const Napi::CallbackInfo& info)
      : Napi::AsyncWorker(info.Env()), deferred(Napi::Promise::Deferred::New(info.Env())) {}

  Napi::Promise Promise() const { return deferred.Promise(); }

  void Execute() override {}
  void OnOK() override { deferred.Resolve(Napi::Number::New(Env(), 0)); }
  void OnError(const Napi::Error& error) override { deferred.Reject(error.Value()); }

 private:
  Napi::Promise::Deferred deferred;
};

Napi::Value Nothing(const Napi::CallbackInfo& info) {
  std::unique_ptr<NothingWorker> worker(new NothingWorker(info));
  Napi::Promise promise = worker->Promise();
  worker->Queue();
  worker.release();  // the host's async work owns it now; the base deletes it
  return promise;
}

Napi::Object Init(Napi::Env env, Napi::Object exports) {
  exports.Set("nothing", Napi::Function::New(env, Nothing));
  return exports;
}

}  // namespace

NODE_API_MODULE(baseline, Init)
