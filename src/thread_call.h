// The binding layer's path for a backend with a thread of its own (the Linux
// backend): each call is queued to that thread with its Promise, and its
// answer comes back to the script thread through the environment's Channel
// to settle the Promise there. No worker of the host's pool is held.
#ifndef SELECTION_THREAD_CALL_H_
#define SELECTION_THREAD_CALL_H_

#include <napi.h>

#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "backend.h"
#include "selection.h"

namespace selection {

// A call whose answer is in, waiting to settle its Promise on the script thread.
class Completion {
 public:
  virtual ~Completion() = default;
  virtual void Settle() = 0;
};

// One host environment's way back to its script thread: a thread-safe
// function, made on the environment's first call. It keeps the event loop
// alive while calls are pending, and when the environment goes away (a
// worker thread that exits or is terminated), answers still to come are
// dropped without touching it.
class Channel {
 public:
  // The channel of the environment whose script thread this is.
  static std::shared_ptr<Channel> Of(napi_env env);

  // Script thread: a call was queued.
  void Started();
  // Any thread: hands `completion` to the script thread, or drops it when
  // the environment is gone.
  void Deliver(std::unique_ptr<Completion> completion);

  ~Channel();

 private:
  explicit Channel(napi_env env) : env_(env) {}
  static void CallJs(napi_env env, napi_value, void* context, void* data);
  static void Finalize(napi_env, void* data, void*);

  const napi_env env_;
  napi_threadsafe_function function_ = nullptr;
  size_t pending_ = 0;  // script thread only
  std::mutex lock_;
  bool gone_ = false;  // guarded by lock_: the environment went away
};

template <typename Result>
class ThreadCall final : public Completion {
 public:
  ThreadCall(Napi::Env env, std::shared_ptr<Channel> channel)
      : deferred(Napi::Promise::Deferred::New(env)), channel(std::move(channel)) {}

  void Settle() override {
    if (failed) {
      Reject(deferred, error);
    } else {
      Resolve(deferred, result);
    }
  }

  Napi::Promise::Deferred deferred;
  std::shared_ptr<Channel> channel;
  Result result{};
  bool failed = false;
  std::string error;
};

// Queues `call` to the backend's thread and hands back its Promise, which
// settles exactly once on the script thread, unless the environment goes
// away first.
template <typename Result, typename Call>
Napi::Promise StartOnBackendThread(Napi::Env env, Call call) {
  std::unique_ptr<ThreadCall<Result>> pending(new ThreadCall<Result>(env, Channel::Of(env)));
  Napi::Promise promise = pending->deferred.Promise();
  std::shared_ptr<Channel> channel = pending->channel;
  ThreadCall<Result>* raw = pending.release();  // owned by the queued task
  impl::Queue([raw, call] {
    std::unique_ptr<ThreadCall<Result>> owned(raw);
    try {
      owned->result = call();
    } catch (const std::exception& exception) {
      owned->failed = true;
      owned->error = exception.what();
    }
    std::shared_ptr<Channel> back = owned->channel;
    back->Deliver(std::move(owned));
  });
  channel->Started();
  return promise;
}

}  // namespace selection

#endif  // SELECTION_THREAD_CALL_H_
