// The binding layer: one worker class per exported function. Each worker owns
// a deferred Promise, calls exactly one backend function (its `Call`) on the
// worker pool and settles the Promise on the script thread. A backend with a
// thread of its own runs the same `Call` there instead (thread_call.h).
#ifndef SELECTION_SELECTION_H_
#define SELECTION_SELECTION_H_

#include <napi.h>

#include <cstdint>
#include <string>

#include "backend.h"

namespace selection {

// Settle a call's Promise with the backend's answer or its failure message,
// whichever path the call took.
void Resolve(Napi::Promise::Deferred& deferred, bool value);
void Resolve(Napi::Promise::Deferred& deferred, int32_t value);
void Resolve(Napi::Promise::Deferred& deferred, const std::string& value);
// A selection that cannot become a script object (a text longer than a
// script string can be) rejects as a selection that cannot be read.
void Resolve(Napi::Promise::Deferred& deferred, const impl::Selection& value);
void Resolve(Napi::Promise::Deferred& deferred, const impl::Reading& value);
void Resolve(Napi::Promise::Deferred& deferred, const std::optional<impl::Pointer>& value);
// Rejects with the backend's message and the code that goes with it.
void Reject(Napi::Promise::Deferred& deferred, const std::string& message);

// What every worker shares: `result` written by Execute, read by OnOK, and the
// Promise that OnOK or OnError settles.
template <typename Result>
class PromiseWorker : public Napi::AsyncWorker {
 public:
  using ResultType = Result;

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

  void OnOK() override { Resolve(deferred, result); }
  void OnError(const Napi::Error& error) override { Reject(deferred, error.Message()); }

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
  static bool Call(bool prompt) { return impl::CheckAccessibilityPermissions(prompt); }
  void Execute() override {
    Run([this] { return Call(prompt); });
  }

 private:
  const bool prompt;
};

class CheckInputMonitoringPermissionsAsyncWorker final : public PromiseWorker<std::string> {
 public:
  using PromiseWorker::PromiseWorker;
  static std::string Call() { return impl::CheckInputMonitoringPermissions(); }
  void Execute() override { Run(Call); }
};

class AskForInputMonitoringAccessAsyncWorker final : public PromiseWorker<std::string> {
 public:
  using PromiseWorker::PromiseWorker;
  static std::string Call() { return impl::AskForInputMonitoringAccess(); }
  void Execute() override { Run(Call); }
};

class GetSelectionAsyncWorker final : public PromiseWorker<impl::Selection> {
 public:
  using PromiseWorker::PromiseWorker;
  static impl::Selection Call() { return impl::GetSelection(); }
  void Execute() override { Run(Call); }
};

class GetFrontProcessIDAsyncWorker final : public PromiseWorker<int32_t> {
 public:
  using PromiseWorker::PromiseWorker;
  static int32_t Call() { return impl::GetFrontProcessID(); }
  void Execute() override { Run(Call); }
};

class HasTextSelectedAsyncWorker final : public PromiseWorker<std::string> {
 public:
  using PromiseWorker::PromiseWorker;
  static std::string Call() { return impl::HasTextSelected(); }
  void Execute() override { Run(Call); }
};

class GetFrontApplicationNameAsyncWorker final : public PromiseWorker<std::string> {
 public:
  using PromiseWorker::PromiseWorker;
  static std::string Call() { return impl::GetFrontApplicationName(); }
  void Execute() override { Run(Call); }
};

class GetFrontApplicationCursorTypeAsyncWorker final : public PromiseWorker<std::string> {
 public:
  using PromiseWorker::PromiseWorker;
  static std::string Call() { return impl::GetFrontApplicationCursorType(); }
  void Execute() override { Run(Call); }
};

class GetFrontApplicationPositionAsyncWorker final : public PromiseWorker<std::string> {
 public:
  using PromiseWorker::PromiseWorker;
  static std::string Call() { return impl::GetFrontApplicationPosition(); }
  void Execute() override { Run(Call); }
};

class GetPointerAsyncWorker final : public PromiseWorker<std::optional<impl::Pointer>> {
 public:
  using PromiseWorker::PromiseWorker;
  static std::optional<impl::Pointer> Call() { return impl::GetPointer(); }
  void Execute() override { Run(Call); }
};

class ReadSelectionAsyncWorker final : public PromiseWorker<impl::Reading> {
 public:
  ReadSelectionAsyncWorker(const Napi::CallbackInfo& info, impl::ReadOptions options)
      : PromiseWorker(info), options(options) {}
  // The reading says what was asked of it, whatever the backend answered.
  static impl::Reading Call(impl::ReadOptions options) {
    impl::Reading reading = impl::Read(options);
    reading.context_asked = options.context.has_value();
    reading.caret_asked = options.caret;
    reading.window_asked = options.window;
    return reading;
  }
  void Execute() override {
    Run([this] { return Call(options); });
  }

 private:
  const impl::ReadOptions options;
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
// The richer read, under the symbol Symbol.for('frontmost-selection.read'),
// not enumerable: readSelection(bounds, timeoutMs, copy) with copy "" (none),
// "menu" or "keys".
Napi::Value ReadSelection(const Napi::CallbackInfo& info);
Napi::Value GetPointer(const Napi::CallbackInfo& info);

Napi::Object Init(Napi::Env env, Napi::Object exports);
napi_value __napi_Init(napi_env env, napi_value exports);

}  // namespace selection

#endif  // SELECTION_SELECTION_H_
