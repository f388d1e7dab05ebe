// Channels back to the script thread, and where a shared read runs.
#include "shared_call.h"

namespace selection {

namespace {

// The channel of the environment this script thread runs: one environment
// per thread (the main thread, each worker thread) at a time.
thread_local std::shared_ptr<Channel> current;

// On a thread of the worker pool running a read: the channel of the
// environment that queued it, whose completion that read's own completion
// settles on its script thread, with no hop through the thread-safe function.
thread_local Channel* completing_channel = nullptr;
thread_local std::unique_ptr<Completion>* completing = nullptr;

napi_value Nothing(napi_env, napi_callback_info) { return nullptr; }

void Check(napi_env env, napi_status status) {
  if (status != napi_ok) throw Napi::Error::New(env);
}

}  // namespace

std::shared_ptr<Channel> Channel::Of(napi_env env) {
  if (current && current->env_ == env) {
    std::lock_guard<std::mutex> hold(current->lock_);
    if (!current->gone_) return current;
  }
  std::shared_ptr<Channel> channel(new Channel(env));
  napi_value function;
  napi_value name;
  Check(env, napi_create_function(env, "frontmost-selection", NAPI_AUTO_LENGTH, Nothing, nullptr,
                                  &function));
  Check(env, napi_create_string_utf8(env, "frontmost-selection", NAPI_AUTO_LENGTH, &name));
  // The environment's own reference, let go when the function is finalized.
  auto* held = new std::shared_ptr<Channel>(channel);
  const napi_status status = napi_create_threadsafe_function(
      env, function, nullptr, name, 0, 1, held, Finalize, channel.get(), CallJs,
      &channel->function_);
  if (status != napi_ok) {
    delete held;
    Check(env, status);
  }
  // Only pending calls keep the event loop alive.
  Check(env, napi_unref_threadsafe_function(env, channel->function_));
  current = channel;
  return channel;
}

Channel::~Channel() = default;

void Channel::Started() {
  if (pending_++ == 0) napi_ref_threadsafe_function(env_, function_);
}

void Channel::Deliver(std::unique_ptr<Completion> completion) {
  if (completing_channel == this) {
    *completing = std::move(completion);
    return;
  }
  std::lock_guard<std::mutex> hold(lock_);
  if (gone_) return;  // dropped: nothing of the environment is touched
  // Finalize waits for the lock, so the function is alive during the call.
  if (napi_call_threadsafe_function(function_, completion.get(), napi_tsfn_nonblocking) == napi_ok) {
    completion.release();  // CallJs owns it now
  }
}

// On the script thread; `env` is null when the environment is going away
// with answers still queued: they are dropped.
void Channel::CallJs(napi_env env, napi_value, void* context, void* data) {
  std::unique_ptr<Completion> completion(static_cast<Completion*>(data));
  if (env == nullptr) return;
  static_cast<Channel*>(context)->Settle(env, std::move(completion));
}

void Channel::Settle(napi_env env, std::unique_ptr<Completion> completion) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (gone_) return;
  }
  try {
    Napi::HandleScope scope(env);
    completion->Settle();
  } catch (const Napi::Error&) {
    // The environment runs no more script: the call ends quietly.
  }
  pending_ -= completion->calls;
  if (pending_ == 0) napi_unref_threadsafe_function(env, function_);
}

void Channel::Finalize(napi_env, void* data, void*) {
  std::unique_ptr<std::shared_ptr<Channel>> held(static_cast<std::shared_ptr<Channel>*>(data));
  std::lock_guard<std::mutex> hold((*held)->lock_);
  (*held)->gone_ = true;
  (*held)->function_ = nullptr;
}

#ifdef SELECTION_BACKEND_THREAD
void RunRead(napi_env, std::unique_ptr<Task> read) {
  std::shared_ptr<Task> task(std::move(read));
  impl::Queue([task] { task->Run(); });
}
#else
namespace {

// A read as work of the host's worker pool. What it answers to the
// environment that queued it is settled by its completion on that
// environment's script thread; other environments' answers go through
// their channels.
struct PoolRead {
  PoolRead(std::unique_ptr<Task> read, std::shared_ptr<Channel> channel)
      : read(std::move(read)), channel(std::move(channel)) {}

  std::unique_ptr<Task> read;
  std::shared_ptr<Channel> channel;
  napi_async_work work = nullptr;
  std::unique_ptr<Completion> own;

  static void Execute(napi_env, void* data) {
    PoolRead* self = static_cast<PoolRead*>(data);
    completing_channel = self->channel.get();
    completing = &self->own;
    self->read->Run();
    completing_channel = nullptr;
    completing = nullptr;
  }
  static void Complete(napi_env env, napi_status, void* data) {
    std::unique_ptr<PoolRead> owned(static_cast<PoolRead*>(data));
    napi_delete_async_work(env, owned->work);
    if (owned->own) owned->channel->Settle(env, std::move(owned->own));
  }
};

}  // namespace

void RunRead(napi_env env, std::unique_ptr<Task> read) {
  std::unique_ptr<PoolRead> pool(new PoolRead(std::move(read), Channel::Of(env)));
  napi_value name;
  Check(env, napi_create_string_utf8(env, "frontmost-selection", NAPI_AUTO_LENGTH, &name));
  Check(env, napi_create_async_work(env, nullptr, name, &PoolRead::Execute, &PoolRead::Complete,
                                    pool.get(), &pool->work));
  const napi_status queued = napi_queue_async_work(env, pool->work);
  if (queued != napi_ok) {
    napi_delete_async_work(env, pool->work);
    Check(env, queued);
  }
  pool.release();  // Complete lets it go
}
#endif

}  // namespace selection
