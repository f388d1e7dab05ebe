// Calls that share a read: every call of one kind (a function, and for the
// richer read its options) made before that kind's next read starts is
// answered by that read, so a call never receives an answer older than
// itself and calls in flight together cost about one read. The read runs on
// the backend's own thread where it has one (Linux), else on the host's
// worker pool; its answer goes back to each calling environment's script
// thread through that environment's Channel, to settle the Promises there.
#ifndef SELECTION_SHARED_CALL_H_
#define SELECTION_SHARED_CALL_H_

#include <napi.h>

#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "backend.h"
#include "selection.h"

namespace selection {

// Calls whose answer is in, waiting to settle their Promises on the script thread.
class Completion {
 public:
  explicit Completion(size_t calls) : calls(calls) {}
  virtual ~Completion() = default;
  virtual void Settle() = 0;

  const size_t calls;  // how many pending calls Settle settles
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

  // Script thread: a call was made.
  void Started();
  // Any thread: hands `completion` to the script thread, or drops it when
  // the environment is gone.
  void Deliver(std::unique_ptr<Completion> completion);
  // Script thread: settles `completion`, unless the environment is gone.
  void Settle(napi_env env, std::unique_ptr<Completion> completion);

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

// A read to run once, off the script thread. (Not a std::function: on x86_64
// macOS that would export libc++'s weak type_info of its base from the addon.)
class Task {
 public:
  virtual ~Task() = default;
  virtual void Run() = 0;
};

template <typename Body>
class TaskOf final : public Task {
 public:
  explicit TaskOf(Body body) : body_(std::move(body)) {}
  void Run() override { body_(); }

 private:
  Body body_;
};

// Runs `read` once, off the script thread: queued to the backend's thread,
// or as work of `env`'s worker pool.
void RunRead(napi_env env, std::unique_ptr<Task> read);

// One answer, or its failure, settling the calls of one environment.
template <typename Result>
class Answers final : public Completion {
 public:
  Answers(std::vector<Napi::Promise::Deferred> deferreds, const Result& result, bool failed,
         const std::string& error)
      : Completion(deferreds.size()),
        deferreds_(std::move(deferreds)),
        result_(result),
        failed_(failed),
        error_(error) {}

  // Each call gets a script value of its own.
  void Settle() override {
    for (Napi::Promise::Deferred& deferred : deferreds_) {
      if (failed_) {
        Reject(deferred, error_);
      } else {
        Resolve(deferred, result_);
      }
    }
  }

 private:
  std::vector<Napi::Promise::Deferred> deferreds_;
  const Result result_;
  const bool failed_;
  const std::string error_;
};

// The calls of one kind: `Key` tells kinds apart (the richer read's options).
// Made once and never destroyed, since reads may still run on other threads
// while the process exits.
template <typename Result, typename Key = int>
class SharedReads {
 public:
  // A call of kind `key`: it joins that kind's read not yet started, or
  // starts one that makes `read()`; a call that is not `shared` (one that
  // asks the user something) always starts its own. Hands back the call's
  // Promise.
  template <typename Read>
  Napi::Promise Call(Napi::Env env, const Key& key, Read read, bool shared = true) {
    std::shared_ptr<Channel> channel = Channel::Of(env);
    Napi::Promise::Deferred deferred = Napi::Promise::Deferred::New(env);
    Napi::Promise promise = deferred.Promise();
    std::shared_ptr<Group> opened;
    {
      std::lock_guard<std::mutex> hold(lock_);
      if (shared) {
        std::shared_ptr<Group>& waiting = waiting_[key];
        if (!waiting) waiting = opened = std::make_shared<Group>();
        waiting->members.push_back(Member{std::move(deferred), channel});
      } else {
        opened = std::make_shared<Group>();
        opened->members.push_back(Member{std::move(deferred), channel});
      }
    }
    channel->Started();
    if (opened) Start(env, key, opened, read, shared);
    return promise;
  }

 private:
  struct Member {
    Napi::Promise::Deferred deferred;
    std::shared_ptr<Channel> channel;
  };
  struct Group {
    std::vector<Member> members;
  };

  template <typename Read>
  void Start(napi_env env, const Key& key, const std::shared_ptr<Group>& group, Read read, bool shared) {
    try {
      auto run = [this, key, group, read, shared] { Respond(Take(key, group, shared), read); };
      RunRead(env, std::unique_ptr<Task>(new TaskOf<decltype(run)>(std::move(run))));
    } catch (const std::exception& exception) {
      const std::string message = exception.what();
      Respond(Take(key, group, shared), [&message]() -> Result { throw RuntimeException(message); });
    }
  }

  // The read starts: the calls made so far are its, and a later call starts
  // another read. A read that is not shared has its one call already.
  std::vector<Member> Take(const Key& key, const std::shared_ptr<Group>& group, bool shared) {
    if (!shared) return std::move(group->members);
    std::lock_guard<std::mutex> hold(lock_);
    auto found = waiting_.find(key);
    if (found != waiting_.end() && found->second == group) waiting_.erase(found);
    return std::move(group->members);
  }

  // Makes the read and hands its answer to each environment whose calls it has.
  template <typename Read>
  static void Respond(std::vector<Member> members, Read read) {
    Result result{};
    bool failed = false;
    std::string error;
    try {
      result = read();
    } catch (const std::exception& exception) {
      failed = true;
      error = exception.what();
    }
    while (!members.empty()) {
      std::shared_ptr<Channel> channel = members.front().channel;
      std::vector<Napi::Promise::Deferred> deferreds;
      std::vector<Member> others;
      for (Member& member : members) {
        if (member.channel == channel) {
          deferreds.push_back(std::move(member.deferred));
        } else {
          others.push_back(std::move(member));
        }
      }
      members = std::move(others);
      channel->Deliver(std::unique_ptr<Completion>(
          new Answers<Result>(std::move(deferreds), result, failed, error)));
    }
  }

  std::mutex lock_;
  std::map<Key, std::shared_ptr<Group>> waiting_;  // guarded by lock_: each kind's read not yet started
};

}  // namespace selection

#endif  // SELECTION_SHARED_CALL_H_
