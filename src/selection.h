// The binding layer: one worker class per exported function. Each worker owns
// a deferred Promise, calls exactly one backend function on the worker pool
// and settles the Promise on the script thread.
#ifndef SELECTION_SELECTION_H_
#define SELECTION_SELECTION_H_

#include <napi.h>

#include <cstdint>
#include <string>

#include "backend.h"

namespace selection {

// What every worker shares: `result` written by Execute, read by OnOK, and the
// Promise that OnOK or OnError settles.
template <typename Result>
class PromiseWorker : public Napi::AsyncWorker {
 public:
  explicit PromiseWorker(const Napi::CallbackInfo& info)
      : Napi::AsyncWorker(info.Env()), deferred(Napi::Promise::Deferred::New(info.Env())) {}
  ~PromiseWorker() override = default;

  Napi::Promise Promise() const { return deferred.Promise(); }

 protected:
  // Stores the backend's answer; its RuntimeException becomes the error text.
  template <typename Call>
  void Run(Call call) {
    try {
      result = call();
    } catch (const RuntimeException& exception) {
      SetError(exception.what());
    }
  }

  void OnOK() override;
  // Rejects with the backend's message and the code that goes with it.
  void OnError(const Napi::Error& error) override;

  // Settles the Promise, unless the host's environment is going away (a
  // worker thread that exits or is terminated with calls pending): it then
  // runs no more script, settling throws, and the call ends quietly.
  void OnWorkComplete(Napi::Env env, napi_status status) override {
    try {
      Napi::AsyncWorker::OnWorkComplete(env, status);
    } catch (const Napi::Error&) {
      Destroy();  // the base stopped short of it
    }
  }

  Result result{};
  Napi::Promise::Deferred deferred;
};

class CheckAccessibilityPermissionsAsyncWorker final : public PromiseWorker<bool> {
 public:
  CheckAccessibilityPermissionsAsyncWorker(const Napi::CallbackInfo& info, bool prompt)
      : PromiseWorker(info), prompt(prompt) {}
  void Execute() override {
    Run([this] { return impl::CheckAccessibilityPermissions(prompt); });
  }

 private:
  const bool prompt;
};

class CheckInputMonitoringPermissionsAsyncWorker final : public PromiseWorker<std::string> {
 public:
  using PromiseWorker::PromiseWorker;
  void Execute() override { Run(impl::CheckInputMonitoringPermissions); }
};

class AskForInputMonitoringAccessAsyncWorker final : public PromiseWorker<std::string> {
 public:
  using PromiseWorker::PromiseWorker;
  void Execute() override { Run(impl::AskForInputMonitoringAccess); }
};

class GetSelectionAsyncWorker final : public PromiseWorker<impl::Selection> {
 public:
  using PromiseWorker::PromiseWorker;
  void Execute() override { Run(impl::GetSelection); }
  // Builds the selection object; a failure while building rejects instead of
  // resolving with a partial object.
  void OnOK() override;
};

class GetFrontProcessIDAsyncWorker final : public PromiseWorker<int32_t> {
 public:
  using PromiseWorker::PromiseWorker;
  void Execute() override { Run(impl::GetFrontProcessID); }
};

class HasTextSelectedAsyncWorker final : public PromiseWorker<std::string> {
 public:
  using PromiseWorker::PromiseWorker;
  void Execute() override { Run(impl::HasTextSelected); }
};

class GetFrontApplicationNameAsyncWorker final : public PromiseWorker<std::string> {
 public:
  using PromiseWorker::PromiseWorker;
  void Execute() override { Run(impl::GetFrontApplicationName); }
};

class GetFrontApplicationCursorTypeAsyncWorker final : public PromiseWorker<std::string> {
 public:
  using PromiseWorker::PromiseWorker;
  void Execute() override { Run(impl::GetFrontApplicationCursorType); }
};

class GetFrontApplicationPositionAsyncWorker final : public PromiseWorker<std::string> {
 public:
  using PromiseWorker::PromiseWorker;
  void Execute() override { Run(impl::GetFrontApplicationPosition); }
};

// Entry functions, one per exported function.
Napi::Value CheckAccessibilityPermissions(const Napi::CallbackInfo& info);
Napi::Value CheckInputMonitoringPermissions(const Napi::CallbackInfo& info);
Napi::Value AskForInputMonitoringAccess(const Napi::CallbackInfo& info);
Napi::Value GetSelection(const Napi::CallbackInfo& info);
Napi::Value GetFrontProcessID(const Napi::CallbackInfo& info);
Napi::Value HasTextSelected(const Napi::CallbackInfo& info);
Napi::Value GetFrontApplicationName(const Napi::CallbackInfo& info);
Napi::Value GetFrontApplicationCursorType(const Napi::CallbackInfo& info);
Napi::Value GetFrontApplicationPosition(const Napi::CallbackInfo& info);

Napi::Object Init(Napi::Env env, Napi::Object exports);
napi_value __napi_Init(napi_env env, napi_value exports);

}  // namespace selection

#endif  // SELECTION_SELECTION_H_
